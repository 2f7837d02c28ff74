// The BBS directory driven over the socket: opened, listed, updated from a list host on
// 127.0.0.1, and one of the downloaded entries connected to a BBS listening on 127.0.0.1.
#include "../bbs/list_server.h"
#include "bbs/bbsdir.h"
#include "../session/tst_transport_socket_peers.h"
#include "api_client.h"
#include "modal_driver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// "group|name" of every listed entry, in the order the directory shows them.
QStringList listed(const QJsonObject &state)
{
    // A field that is missing or not a text becomes empty, so an entry without a name reads
    // "Recent|".
    QStringList lines;
    for (const QJsonValue &entry : state.value("entries").toArray())
        lines << entry.toObject().value("group").toString() + '|' + entry.toObject().value("name").toString();
    return lines;
}

} // namespace

// Each test function gets its own profile folder, list server and window from init, so entries,
// sessions and request counts do not leak from one to the next. The window lives in the test's own
// thread, and the requests are answered while the client waits with the event loop running.
class TstApiBbsdir : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<ListServer> lists;
    std::unique_ptr<MainWindow> window;

    // Gives the whole reply, for tests that look at the error. The next helper unwraps the result,
    // and on failure gives an object with the reply under "failed", so a comparison that fails
    // shows the reason.
    QJsonObject call(const QJsonObject &request) { return apiCall(*window, request); }
    QJsonObject result(const QJsonObject &request) { return apiResult(*window, request); }
    QJsonObject state() { return result({{"op", "bbsdir.state"}}); }

    // The directory file as a user's earlier run left it: one list, on the local host.
    bool writeDirectory()
    {
        const QJsonObject root{{"schema", 1},
                               {"lists", QJsonArray{QJsonObject{{"name", "Loopback List"},
                                                                {"url", lists->url("/loopback.lst")}}}},
                               {"entries", QJsonArray()}};
        QFile file(profile->filePath("bbs-directory.json"));
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0;
    }

private Q_SLOTS:
    // The list server is up before its address is written into the directory file, and the file is
    // in place before the window is made.
    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        lists = std::make_unique<ListServer>();
        QVERIFY2(lists->start(), qPrintable(lists->lastError()));
        QVERIFY(writeDirectory());
        window = std::make_unique<MainWindow>(profile->path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        for (SessionPage *page : window->sessions())
            window->closeSession(page, true);
        // The window goes first, since it works with files in the profile folder and may still
        // talk to the list server.
        window.reset();
        lists.reset();
        profile.reset();
    }

    void anEntryFromADownloadedListIsConnected()
    {
        // Started before the list text is built, because its port goes into that text.
        ScriptedPeer bbs;
        QVERIFY2(bbs.start(), qPrintable(bbs.lastError()));
        // The section name becomes the entry's name and "Raw" its protocol "Raw TCP", as checked
        // below. The quoted "one" is the entity tag, which has to turn up in the list's record
        // after the download.
        lists->routes.insert("/loopback.lst",
                             {ListServer::Kind::Serve,
                              QStringLiteral("[Loopback Board]\nConnectionType=Raw\nAddress=127.0.0.1\nPort=%1\n")
                                  .arg(bbs.port())
                                  .toUtf8(),
                              "\"one\"",
                              {}});

        // State can be asked for only while the directory is open; before that the request is
        // refused.
        QCOMPARE(apiErrorText(call({{"op", "bbsdir.state"}})), QStringLiteral("The BBS Directory is not open"));
        QCOMPARE(result({{"op", "bbsdir.open"}}), (QJsonObject{{"open", true}}));
        QJsonObject before = state();
        // The file has no entries, so the one listed here is the built-in entry.
        QCOMPARE(listed(before), QStringList{"Recent|Quillowen Retro BBS"});
        QCOMPARE(before.value("lists").toArray().at(0).toObject().value("name").toString(), QStringLiteral("Loopback List"));
        QCOMPARE(before.value("visible"), QJsonValue(true));
        QCOMPARE(before.value("busy"), QJsonValue(false));

        // The reply says that the update has begun, not that it is done. The end shows in the
        // state, which is asked for until it is no longer busy.
        QCOMPARE(result({{"op", "bbsdir.update"}}), (QJsonObject{{"started", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(state().value("busy") == QJsonValue(false), 15000);
        const QJsonObject updated = state();
        QCOMPARE(listed(updated), (QStringList{"Recent|Quillowen Retro BBS", "Loopback List|Loopback Board"}));
        // The status counts the downloaded list alone: the built-in entry is on show too, but the
        // text says 1 system.
        QCOMPARE(updated.value("status").toString(),
                 QStringLiteral("Loopback List: 1 BBS systems (1 new, 0 changed, 0 removed)."));
        QCOMPARE(updated.value("lists").toArray().at(0).toObject().value("etag").toString(), QStringLiteral("\"one\""));
        // One request for one update: asking for the state again and again fetched nothing.
        QCOMPARE(lists->requests.size(), 1);
        // Index 0 is the built-in entry, so the downloaded one is at index 1.
        const QJsonObject entry = updated.value("entries").toArray().at(1).toObject();
        QCOMPARE(entry.value("protocol").toString(), QStringLiteral("Raw TCP"));
        QCOMPARE(entry.value("port").toInt(), int(bbs.port()));

        // The name is matched without regard to case.
        QCOMPARE(result({{"op", "bbsdir.connect"}, {"name", "LOOPBACK board"}}), (QJsonObject{{"ok", true}}));
        // The directory's answer does not prove a connection; the peer accepting one does.
        QVERIFY2(bbs.accept(10000), qPrintable(bbs.lastError()));
        bbs.write("Welcome to Loopback\r\n");
        const QJsonArray tabs = result({{"op", "tabs"}}).value("tabs").toArray();
        QCOMPARE(tabs.size(), 1);
        const QString tab = tabs.at(0).toObject().value("id").toString();
        // The greeting travels through the socket and the terminal before it is on the screen, so
        // the screen is read until it shows up.
        QTRY_VERIFY_WITH_TIMEOUT(result({{"op", "screen"}, {"tab", tab}}).value("text").toString().contains("Welcome to Loopback"),
                                 10000);
        // The trailing carriage return stands for the Enter key and has to reach the peer
        // unchanged.
        QCOMPARE(result({{"op", "send"}, {"tab", tab}, {"text", "guest\r"}}), (QJsonObject{{"sent", true}}));
        QVERIFY(bbs.receivedEndsWith("guest\r"));

        // Connecting hides the directory and moves the entry to the recent ones.
        const QJsonObject after = state();
        QCOMPARE(after.value("visible"), QJsonValue(false));
        // The board has left the group of its list, so it appears once, behind the built-in entry.
        QCOMPARE(listed(after), (QStringList{"Recent|Quillowen Retro BBS", "Recent|Loopback Board"}));
    }

    // Adds an entry of the user's own, finds it by the id the request returned, and removes it by
    // name.
    void ownEntriesAreAddedAndRemovedByName()
    {
        QVERIFY(result({{"op", "bbsdir.open"}}).value("open").toBool());
        const QString id =
            result({{"op", "bbsdir.add"},
                    {"entry", QJsonObject{{"name", "Own Board"}, {"protocol", "Telnet"}, {"host", "127.0.0.1"}}}})
                .value("id")
                .toString();
        QCOMPARE(id.size(), 36);
        const QJsonObject added = state();
        QCOMPARE(listed(added), (QStringList{"Recent|Quillowen Retro BBS", "Your BBS systems|Own Board"}));
        QCOMPARE(added.value("entries").toArray().at(1).toObject().value("id").toString(), id);
        // The request gave no port, so Telnet's standard port 23 was filled in.
        QCOMPARE(added.value("entries").toArray().at(1).toObject().value("port").toInt(), 23);

        // Removal matches the name without regard to case. Trying once more gets a refusal, which
        // shows that the entry is really gone.
        QCOMPARE(result({{"op", "bbsdir.remove"}, {"name", "own BOARD"}}), (QJsonObject{{"ok", true}}));
        QCOMPARE(listed(state()), QStringList{"Recent|Quillowen Retro BBS"});
        QCOMPARE(apiErrorText(call({{"op", "bbsdir.remove"}, {"name", "Own Board"}})), QStringLiteral("No such BBS"));
    }

    // The rows pin down the order of the checks: the entry is looked up before the operation. An
    // unknown operation is therefore named as such just when the name is known; without a name the
    // answer is "No such BBS".
    void requestsThatNameNoEntryOrNoOperationAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown name") << QJsonObject{{"op", "bbsdir.connect"}, {"name", "Nobody"}} << "No such BBS";
        // A number is not converted to a text, so 5 is treated like a name nobody has.
        QTest::newRow("name not a text") << QJsonObject{{"op", "bbsdir.save"}, {"name", 5}} << "No such BBS";
        QTest::newRow("unknown op, known name")
            << QJsonObject{{"op", "bbsdir.dial"}, {"name", "quillowen retro bbs"}} << "Unknown BBS Directory request";
        QTest::newRow("unknown op, no name") << QJsonObject{{"op", "bbsdir.dial"}} << "No such BBS";
    }

    void requestsThatNameNoEntryOrNoOperationAreRefused()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, error);
        // The directory has to be open, or each row would get the refusal for a closed one
        // instead.
        QVERIFY(result({{"op", "bbsdir.open"}}).value("open").toBool());
        const QJsonObject reply = call(request);
        QCOMPARE(apiErrorText(reply), error);
        // The text stands in the reply twice, at the top and inside the result, and callers may
        // read either.
        QCOMPARE(reply.value("result").toObject(), (QJsonObject{{"error", error}}));
    }

    // Scripts parse the listing as it always came: the reply line is compared byte for byte.
    void theListingIsTheReplyItWasByteForByte()
    {
        const QJsonArray listRecords{QJsonObject{{"name", "Loopback List"}, {"url", lists->url("/loopback.lst")}}};
        // Builds a Telnet entry whose host comes from its id: "zed" gives "zed.example.org". The
        // description carries quotes, angle brackets and an ampersand, so the comparison also
        // covers how these are escaped.
        const auto board = [](const QString &id, const QString &name, const QString &source) {
            return QJsonObject{{"id", id},         {"name", name},        {"protocol", "Telnet"},
                               {"host", id + ".example.org"}, {"port", 23}, {"username", ""},
                               {"description", name + " <&> \"quoted\""}, {"source", source}};
        };
        QJsonObject builtIn = BbsDirectory::builtInEntry();
        // Connected a month before Zed below, yet expected ahead of it: the built-in entry leads
        // the recent ones whatever its date.
        builtIn.insert("lastConnected", "2025-02-01T10:00:00.000Z");
        builtIn.insert("connections", 2);
        QJsonObject zed = board("zed", "Zed", "Loopback List");
        zed.insert("lastConnected", "2025-03-01T10:00:00.000Z");
        zed.insert("connections", 1);
        // The nested objects here and in the next entry have to come through the listing
        // unchanged.
        zed.insert("newer", QJsonObject{{"protocol", "Telnet"}, {"host", "new.example.org"}, {"port", 2323}});
        // Letters outside ASCII check that the reply carries them as plain UTF-8 and not as
        // escapes.
        QJsonObject mid = board("mid", QString::fromUtf8("Mïd ☃"), "Loopback List");
        mid.insert("override", QJsonObject{{"protocol", "Telnet"}, {"port", 23}});
        const QJsonObject beta = board("beta", "beta", "manual");
        const QJsonObject alpha = board("alpha", "Alpha", "manual");
        const QJsonObject alphaList = board("alist", "alpha list", "Loopback List");
        const QJsonObject orphan = board("orphan", "Orphan", "Old list");
        QFile file(profile->filePath("bbs-directory.json"));
        // Opening for writing empties the file that init wrote. The window already runs, but the
        // directory has not been opened yet, so the new content is what it has to load.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The entries are stored out of order on purpose of the check: the listing must be sorted
        // by the directory, not copied from the file.
        file.write(QJsonDocument(QJsonObject{{"schema", 1},
                                             {"lists", listRecords},
                                             {"entries", QJsonArray{mid, beta, orphan, builtIn, zed, alpha, alphaList}}})
                       .toJson());
        file.close();

        QVERIFY(result({{"op", "bbsdir.open"}}).value("open").toBool());
        // The ready-made call helper returns a parsed object, which would hide differences in
        // spacing or escaping. The client is used directly to keep the raw bytes.
        ApiClient client(window->apiName());
        QVERIFY(client.connected());
        client.write(QJsonDocument(QJsonObject{{"op", "bbsdir.state"}, {"token", window->apiToken()}})
                         .toJson(QJsonDocument::Compact)
                     + '\n');
        QVERIFY(client.closedByServer());

        QJsonArray listed;
        // Recent entries come first, then the user's own, then those of the known list, and last
        // those whose source is not among the lists. Names sort without regard to case: by
        // character code the capital M of "Mïd" would come before the small a of "alpha list".
        const QList<QPair<QString, QJsonObject>> order{{"Recent", builtIn},     {"Recent", zed},
                                                       {"Your BBS systems", alpha}, {"Your BBS systems", beta},
                                                       {"Loopback List", alphaList}, {"Loopback List", mid},
                                                       {"Old list", orphan}};
        for (const auto &[group, entry] : order) {
            // The group is added to a copy, as the stored entry has none. Where it is inserted
            // does not matter, because QJsonObject writes its keys in sorted order.
            QJsonObject shown = entry;
            shown.insert("group", group);
            listed.append(shown);
        }
        const QJsonObject state{{"entries", listed}, {"lists", listRecords}, {"busy", false}, {"status", ""},
                                {"visible", true}};
        // The reply is one line of compact JSON, and the closing line break belongs to the
        // comparison.
        QCOMPARE(client.received,
                 QJsonDocument(QJsonObject{{"ok", true}, {"result", state}}).toJson(QJsonDocument::Compact) + '\n');
    }

    // An SSH entry without a user name asks how to log in; the reply waits for the answer.
    void savingAnSshEntryAsksHowToLogInUnlessTold()
    {
        QVERIFY(result({{"op", "bbsdir.open"}}).value("open").toBool());
        QVERIFY(!result({{"op", "bbsdir.add"},
                         {"entry", QJsonObject{{"name", "Key Board"}, {"protocol", "SSH2"}, {"host", "127.0.0.1"}}}})
                     .value("id")
                     .toString()
                     .isEmpty());
        {
            // Answers the one expected dialog by cancelling it. The block ends this driver before
            // the next one is made.
            ModalDriver driver({ModalDriver::cancel()});
            // Cancelling is reported as not saved with an empty message, so a script can tell it
            // from a failure that has a text.
            QCOMPARE(result({{"op", "bbsdir.save"}, {"name", "Key Board"}}),
                     (QJsonObject{{"ok", false}, {"message", ""}}));
            QCOMPARE(driver.seen(), QStringList{"Key Board"});
        }
        // Has no answers prepared. Naming the way to log in must avoid the question, so the list
        // of dialogs shown has to stay empty.
        ModalDriver none;
        QCOMPARE(result({{"op", "bbsdir.save"}, {"name", "Key Board"}, {"via", "telnet"}}),
                 (QJsonObject{{"ok", true}, {"message", "Saved as session Key Board."}}));
        QVERIFY(none.shown.isEmpty());
        const QJsonArray sessions = result({{"op", "profiles"}}).value("sessions").toArray();
        // One session in all: the cancelled attempt above left nothing behind.
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.at(0).toObject().value("protocol").toString(), QStringLiteral("Telnet"));
        // The entry was added as SSH2, but saving it via Telnet changes the protocol and gives the
        // session Telnet's port.
        QCOMPARE(sessions.at(0).toObject().value("port").toInt(), 23);
    }
};

QTEST_MAIN(TstApiBbsdir)
#include "tst_api_bbsdir.moc"
