// The operations that act on the program as a whole, each asked over the real socket of
// a real main window.
#include "api_client.h"
#include "api_settings_file.h"
#include "modal_driver.h"
#include "session/session.h"
#include "session/transport.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

// Tests the API operations that concern the whole program rather than one tab: profiles,
// connecting, snapshots, saving, TFTP, screenshots, the clipboard, tool windows and quitting.
// Before each case init() writes a new settings file and opens a window on it through
// openWindow(); cases that need other settings call openWindow() again. Requests go through
// apiCall, or apiResult where only the result matters, and the cases then compare the reply with
// the window's memory, the file on disk or the system itself. That memory and the file may differ
// until a save is the point of several cases.
QJsonObject shellProfile(const QString &name)
{
    return QJsonObject{{"name", name}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"}, {"shellArgs", ""}};
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


} // namespace

class TstApiGlobal : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    std::unique_ptr<MainWindow> window;

    // A window on a profile holding `keys` and the `global` settings, besides closing
    // without a question.
    void openWindow(QJsonObject keys, QJsonObject global = {})
    {
        // The old window must go before the file is replaced, because a settings file that changes
        // under an open window makes that window's saves fail.
        window.reset();
        global.insert("confirmClose", false);
        // Replaces any "global" entry already in the keys, so global settings have to come through
        // the second parameter.
        keys.insert("global", global);
        // A failed check here returns from this helper only and can leave the window null. A test
        // that calls it must look at currentTestFailed() before going on.
        QVERIFY(writeSettingsFile(profile.path(), keys));
        window = std::make_unique<MainWindow>(profile.path(), false);
        QVERIFY2(window->config.error.isEmpty(), qPrintable(window->config.error));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Reads the file, not the window's configuration, and so shows only what has really been
    // saved. A missing or unreadable file gives an empty array.
    QJsonArray savedSnapshots() const
    {
        return QJsonDocument::fromJson(readFile(profile.filePath("settings.json"))).object().value("snapshots").toArray();
    }

private Q_SLOTS:
    // The directory is shared by all the cases; rewriting the settings file is what keeps one
    // case's sessions and snapshots out of the next.
    void init()
    {
        QVERIFY(profile.isValid());
        openWindow({});
    }

    void cleanup() { window.reset(); }

    void versionTabsAndProfilesDescribeTheProgram()
    {
        QCOMPARE(apiResult(*window, {{"op", "version"}}), (QJsonObject{{"version", "0.6.0"}}));
        QCOMPARE(apiResult(*window, {{"op", "tabs"}}), (QJsonObject{{"tabs", QJsonArray()}}));
        const QJsonObject saved{{"id", "5d2b8a90-0000-4000-8000-00000000000a"}, {"name", "Saved"}, {"protocol", "Telnet"},
                                {"host", "bbs.example"}};
        // The session is put in memory only, and the reply must show it just as it was put, with
        // no default fields filled in.
        QVERIFY(window->config.putSession(saved));
        QCOMPARE(apiResult(*window, {{"op", "profiles"}}), (QJsonObject{{"sessions", QJsonArray{saved}}}));
        // Without a tab, anything that is no global operation has no tab to act on.
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "info"}})), QStringLiteral("Session not found"));
        QCOMPARE(apiErrorText(apiCall(*window, {})), QStringLiteral("Session not found"));
    }

    void connectOpensATabThatTheTabListShows()
    {
        const QJsonObject opened = apiResult(*window, {{"op", "connect"}, {"profile", shellProfile("Shell one")}});
        const QString id = opened.value("id").toString();
        QVERIFY2(!id.isEmpty(), qPrintable(QJsonDocument(opened).toJson()));
        // The connection comes up after the reply, so the list is polled. With no tab listed,
        // at(0) yields an undefined value that reads as not connected, and the polling goes on.
        QTRY_VERIFY_WITH_TIMEOUT(apiResult(*window, {{"op", "tabs"}}).value("tabs").toArray().at(0).toObject()
                                     .value("connected").toBool(), 5000);
        const QJsonObject listed = apiResult(*window, {{"op", "tabs"}}).value("tabs").toArray().at(0).toObject();
        QCOMPARE(listed.value("id").toString(), id);
        QCOMPARE(listed.value("caption").toString(), QStringLiteral("Shell one"));
        QCOMPARE(listed.value("locked").toBool(), false);
        // A record without an id gets its own, not the one the session defaults carry.
        const QString profileId = listed.value("profileId").toString();
        QVERIFY(!profileId.isEmpty());
        QVERIFY(profileId != window->config.root.value("defaults").toObject().value("id").toString());

        // Now a tab exists: a name it does not know is unsupported, not missing.
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "no.such.op"}})), QStringLiteral("Unsupported API operation: no.such.op"));
        // A tab that is named but unknown is an error even though another tab is open: the request
        // does not fall back to that one.
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "info"}, {"tab", "no-such-tab"}})), QStringLiteral("Session not found"));
    }

    void connectRefusesWhatCannotOpenWithoutAnyDialog()
    {
        // A driver without steps only records, so the empty list checked below proves that the
        // refusals opened no dialog.
        ModalDriver driver;
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "connect"}})), QStringLiteral("No profile supplied"));
        // An id that is not saved gets the same answer as a request with no profile at all.
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "connect"}, {"profileId", "not-saved"}})),
                 QStringLiteral("No profile supplied"));
        const QJsonObject noHost{{"name", "Nowhere"}, {"protocol", "SSH2"}, {"host", ""}};
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "connect"}, {"profile", noHost}})),
                 QStringLiteral("Enter a valid hostname or IP address."));
        QCOMPARE(window->sessions().size(), 0);
        QCOMPARE(driver.shown.size(), 0);

        const QJsonObject saved{{"id", "5d2b8a90-0000-4000-8000-00000000000b"}, {"name", "Saved shell"},
                                {"protocol", "Local Shell"}, {"shell", "/bin/sh"}};
        QVERIFY(window->config.putSession(saved));
        QVERIFY(!apiResult(*window, {{"op", "connect"}, {"profileId", saved.value("id")}}).value("id").toString().isEmpty());
        QCOMPARE(window->sessions().size(), 1);
        // A saved session keeps its own id in the tab, where a record without one is given a new
        // id.
        QCOMPARE(window->sessions().at(0)->profile.value("id"), saved.value("id"));
    }

    void snapshotsReplaceTheirNamesakeAndWaitForTheNextSave()
    {
        const QJsonArray stored{QJsonObject{{"name", "work"}}, QJsonObject{{"name", "other"}}};
        openWindow({{"snapshots", stored}});
        // The check inside openWindow() cannot stop this test, and going on could use a null
        // window.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "snapshot.save"}})), QStringLiteral("Snapshot requires a name"));
        // The namesake is removed and the new snapshot added at the end, so work, other becomes
        // other, work.
        QCOMPARE(apiResult(*window, {{"op", "snapshot.save"}, {"name", "work"}}), (QJsonObject{{"saved", true}}));
        const QJsonArray snapshots = window->config.root.value("snapshots").toArray();
        QCOMPARE(snapshots.size(), 2);
        QCOMPARE(snapshots.at(0).toObject().value("name").toString(), QStringLiteral("other"));
        QCOMPARE(snapshots.at(1).toObject().value("name").toString(), QStringLiteral("work"));
        QVERIFY(snapshots.at(1).toObject().value("workspace").toObject().contains("groups"));
        // The new snapshot is in memory only; the file still holds the two it started with, until
        // "settings.save" below.
        QCOMPARE(savedSnapshots(), stored);

        QCOMPARE(apiResult(*window, {{"op", "settings.save"}}), (QJsonObject{{"saved", true}}));
        QCOMPARE(savedSnapshots(), snapshots);
    }

    // A script hears of a save that did not happen at once, in the reply: no box waits
    // for a person, and the file stays as it was.
    void aFailedSaveAnswersWithTheStoresMessageAndAsksNobody_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("message");
        QTest::newRow("changed by another instance")
            << false << "This profile changed in another instance. Export your changes and reload before saving.";
        QTest::newRow("damaged, kept read-only") << true << "Settings are not saved: %1 could not be loaded and is "
                                                            "kept as it was. ";
    }

    void aFailedSaveAnswersWithTheStoresMessageAndAsksNobody()
    {
        QFETCH(bool, damaged);
        QFETCH(QString, message);
        const QString path = profile.filePath("settings.json");
        QString loadFault;  // what the recovery box said was wrong with the file
        if (damaged) {
            // openWindow() will not do here: it writes a valid file and insists that the
            // configuration loads without an error.
            window.reset();
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The array and the object are never closed, so this cannot be parsed as JSON.
            file.write("{\"schema\": 1, \"sessions\": [");
            file.close();
            // Made before the window, so it is ready when the recovery box appears, and local to
            // this block, so it is gone before the recording driver below is made.
            ModalDriver recovery({ModalDriver::press(QMessageBox::Ok)});
            window = std::make_unique<MainWindow>(profile.path(), false);
            window->show();
            QTRY_COMPARE_WITH_TIMEOUT(recovery.seen().size(), 1, 10000);
            QVERIFY(recovery.seen().at(0).startsWith("Profile recovery|"));
            // Drops the box's title and keeps the first line of its text: "Profile recovery|Bad
            // file\nMore" would give "Bad file".
            loadFault = recovery.seen().at(0).section('|', 1).section('\n', 0, 0);
            QVERIFY(!loadFault.isEmpty());
        } else {
            // Saving first makes the file one this window wrote itself. The space added next
            // leaves the JSON equivalent, yet the changed file is enough for the next save to be
            // refused.
            QCOMPARE(apiResult(*window, {{"op", "settings.save"}}), (QJsonObject{{"saved", true}}));
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(" ");
        }
        const QString tab = apiResult(*window, {{"op", "connect"}, {"profile", shellProfile("Kept")}}).value("id").toString();
        QVERIFY(!tab.isEmpty());
        // Read after connecting, so the comparison at the end covers only the saves attempted
        // below.
        const QByteArray before = readFile(path);

        ModalDriver driver;
        for (const char *op : {"settings.save", "profile.save"}) {
            const QJsonObject reply = apiCall(*window, {{"op", op}, {"tab", tab}});
            const QString error = apiErrorText(reply);
            // The message is copied first because replace() changes a string in place and the loop
            // needs the %1 again. The row without %1 is compared unchanged.
            QVERIFY2(error.startsWith(QString(message).replace("%1", path)), qPrintable(QString(op) + ": " + error));
            // The damaged file's own fault follows, as the recovery box named it.
            QVERIFY2(error.endsWith(loadFault), qPrintable(error));
            QCOMPARE(reply.value("result").toObject(), (QJsonObject{{"error", error}}));
        }
        // Remembering the last script saves too; the run it belongs to waits on nobody.
        QTemporaryDir scripts;
        QVERIFY(scripts.isValid());
        const QString script = scripts.filePath("quiet.lua");
        QFile scriptFile(script);
        QVERIFY(scriptFile.open(QIODevice::WriteOnly));
        scriptFile.write("-- nothing to do\n");
        // Closed here so the text is written out before the program opens the script.
        scriptFile.close();
        const QJsonObject run = apiCall(*window, {{"op", "script.run"}, {"tab", tab}, {"path", script}});
        // Only the presence of "running" is checked, not its value, since so short a script may
        // already have ended.
        QVERIFY2(run.value("result").toObject().contains("running"), qPrintable(QJsonDocument(run).toJson()));
        QCOMPARE(driver.seen(), QStringList());
        QCOMPARE(readFile(path), before);
        QCOMPARE(window->windowTitle(), QStringLiteral("Corvaso Terminal — settings not saved"));
    }

    void theTftpServerStartsAndStops()
    {
        QTemporaryDir folders;
        // The upload folder does not exist and the download folder does, so the refusal must name
        // the upload setting.
        openWindow({}, {{"tftpUpload", folders.filePath("missing")}, {"tftpDownload", folders.path()}});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "tftp.start"}})),
                 QStringLiteral("Select an existing tftpUpload directory in Global Settings → TFTP Server."));
        // Stopping a server that never started is no error; the reply just reports that it is not
        // running.
        QCOMPARE(apiResult(*window, {{"op", "tftp.stop"}}), (QJsonObject{{"running", false}}));

        QUdpSocket probe;  // a port nobody holds at this moment
        // Port 0 lets the system choose a free port. The number has to be read before close(),
        // which then frees it for the server.
        QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
        const int port = probe.localPort();
        probe.close();
        openWindow({}, {{"tftpUpload", folders.path()}, {"tftpDownload", folders.path()}, {"tftpPort", port}});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(apiResult(*window, {{"op", "tftp.start"}}), (QJsonObject{{"running", true}}));
        QUdpSocket taken;
        // The failed bind is the proof that the server really holds the port; the same socket
        // succeeds once the server has stopped.
        QVERIFY(!taken.bind(QHostAddress::AnyIPv4, quint16(port)));
        QCOMPARE(apiResult(*window, {{"op", "tftp.stop"}}), (QJsonObject{{"running", false}}));
        QVERIFY(taken.bind(QHostAddress::AnyIPv4, quint16(port)));
    }

    void screenshotsAreWrittenOnlyWhereAsked()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("window.png");
        QCOMPARE(apiResult(*window, {{"op", "screenshot"}, {"path", path}}), (QJsonObject{{"saved", true}}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A PNG file starts with these four bytes. The hex escape ends before the P, which is no
        // hex digit.
        QCOMPARE(file.read(4), QByteArray("\x89PNG"));
        // The missing folders are not created, and the failure comes back as false rather than as
        // an error.
        QCOMPARE(apiResult(*window, {{"op", "screenshot"}, {"path", folder.filePath("no/such/x.png")}}),
                 (QJsonObject{{"saved", false}}));
        QCOMPARE(apiResult(*window, {{"op", "screenshot"}}), (QJsonObject{{"saved", false}}));
    }

    void theClipboardIsReadAndWritten()
    {
        QCOMPARE(apiResult(*window, {{"op", "clipboard.set"}, {"text", "from a script"}}), (QJsonObject{{"set", true}}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("from a script"));
        QGuiApplication::clipboard()->setText(QStringLiteral("from the user"));
        QCOMPARE(apiResult(*window, {{"op", "clipboard.get"}}), (QJsonObject{{"text", "from the user"}}));
        // A request without text empties the clipboard instead of leaving the user's text there.
        QCOMPARE(apiResult(*window, {{"op", "clipboard.set"}}), (QJsonObject{{"set", true}}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // The tool families find their own windows: with no tab open, none of them says
    // "Session not found", and none opens a window it was not asked to open.
    void toolWindowFamiliesAnswerBeforeAnyTabIsLookedFor_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QJsonObject>("result");
        const auto error = [](const char *text) { return QJsonObject{{"error", QString::fromLatin1(text)}}; };
        QTest::newRow("rdp, active tab") << QJsonObject{{"op", "rdp.state"}, {"tab", "active"}}
                                         << error("No such RDP tab");
        QTest::newRow("rdp, unknown op") << QJsonObject{{"op", "rdp.key"}} << error("No such RDP tab");
        QTest::newRow("bbsdir, closed") << QJsonObject{{"op", "bbsdir.state"}}
                                        << error("The BBS Directory is not open");
        QTest::newRow("sftp, no window") << QJsonObject{{"op", "sftp.list"}, {"window", "x"}} << error("No such window");
        QTest::newRow("copykey, no window") << QJsonObject{{"op", "copykey.answer"}} << error("No such window");
        QTest::newRow("sftp, no host")
            << QJsonObject{{"op", "sftp.open"}, {"profile", QJsonObject{{"name", "x"}, {"protocol", "SSH2"}}}}
            << error("Enter a valid hostname or IP address.");
        // An unknown profileId here ends in the host error, unlike "connect", which answers "No
        // profile supplied".
        QTest::newRow("copykey, no profile") << QJsonObject{{"op", "copykey.run"}, {"profileId", "gone"}}
                                             << error("Enter a valid hostname or IP address.");
        // Asking for the state when no dialog is open is not an error: the state is an empty text.
        QTest::newRow("update, no dialog") << QJsonObject{{"op", "update.state"}} << QJsonObject{{"state", ""}};
    }

    void toolWindowFamiliesAnswerBeforeAnyTabIsLookedFor()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QJsonObject, result);
        // The rows are built before init() has opened a window, so the token can only be added
        // here.
        request.insert("token", window->apiToken());
        QCOMPARE(apiCall(*window, request).value("result").toObject(), result);
        // Checked after every row, so a refused "sftp.open" or "copykey.run" must not leave a
        // window behind either.
        QVERIFY(window->apiWindows().isEmpty());
        QVERIFY(!window->findChild<QDialog *>(QStringLiteral("bbsDirectory")));
    }

    void quitAnswersBeforeTheWindowCloses()
    {
        QVERIFY(window->isVisible());
        QCOMPARE(apiResult(*window, {{"op", "quit"}}), (QJsonObject{{"closing", true}}));
        // The reply has already arrived while the closing is still to come, hence the polling. It
        // needs no answer from a user because openWindow() turned confirmClose off.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    }
};

QTEST_MAIN(TstApiGlobal)
#include "tst_api_global.moc"
