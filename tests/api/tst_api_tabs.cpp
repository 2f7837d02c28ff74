// Tab operations over the real socket, on a real local shell tab of a real main window:
// state, input, screen and stream, the lock, the session record, lifecycle and transfers.
#include "api_client.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "session/session.h"
#include "terminal/terminal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>


// Qt Test runs init() before and cleanup() after every slot and every data row, so each case
// begins with a new window and one local shell tab waiting at its prompt. Requests go through
// on(), which returns the whole reply, or result(), which returns its payload. Output from the
// shell arrives later than the reply to a request, so tests poll screen() for it before they
// compare anything. The two temporary directories live as long as the test object and are shared
// by all cases.
class TstApiTabs : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    // The shell's working directory and its download directory, so relative names a test types,
    // and files a transfer receives, end up here. Files stay from one case to the next; a test
    // that would be fooled by an old one has to remove it first.
    QTemporaryDir work;
    // Rebuilt for every case and reset in cleanup(), so no pointer to a page or terminal may be
    // kept from one case to the next.
    std::unique_ptr<MainWindow> window;
    // Id of the tab that on() addresses by default. A test that opens another tab and wants later
    // requests to go there assigns the new id here.
    QString tab;

    // Sends one request and returns the complete reply, with its "ok" flag and any error, which is
    // what the refusal tests need. The request is taken by value because it may gain a "tab"
    // field.
    QJsonObject on(QJsonObject request)
    {
        // Only a missing field is filled in. A tab given by the caller stays as it is, even
        // "active" or an empty string, so tests can check how those are resolved.
        if (!request.contains("tab"))
            request.insert("tab", tab);
        return apiCall(*window, request);
    }
    // A failed request has no usable "result", which turns into an empty object here. Comparing
    // the whole object against the expected one therefore also catches a refusal, while a call
    // that ignores the return value hides it.
    QJsonObject result(const QJsonObject &request) { return on(request).value("result").toObject(); }
    // Asks the API anew on each call, so it can stand inside a QTRY_ macro and follow the shell's
    // output.
    QString screen() { return result({{"op", "screen"}}).value("text").toString(); }

private Q_SLOTS:
    // A failed check in here makes Qt Test pass over the test body, so the tests can rely on a
    // connected tab with a visible prompt.
    void init()
    {
        QVERIFY(profile.isValid() && work.isValid());
        // The profile directory outlives the window, so sessions saved by one case would otherwise
        // still be there for the next, and the checks that no session is stored would fail.
        QFile::remove(profile.filePath("settings.json"));
        window = std::make_unique<MainWindow>(profile.path(), false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The fixed PS1 gives a prompt that looks the same on every machine. The wait below and
        // the tests that look for "$ rb" or "ready$" depend on it.
        const QJsonObject shell{{"name", "Shell"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                                {"shellArgs", ""}, {"environment", "PS1=ready$ "}, {"workingDirectory", work.path()},
                                {"downloadDirectory", work.path()}};
        tab = apiResult(*window, {{"op", "connect"}, {"profile", shell}}).value("id").toString();
        QVERIFY(!tab.isEmpty());
        // Input sent before the shell has printed its prompt could be echoed in a different place,
        // so no test starts typing until the prompt is on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("ready$"), 5000);
    }

    // The sessions are closed while the window still exists, and only then is the window
    // destroyed.
    void cleanup()
    {
        for (SessionPage *page : window->sessions())
            window->closeSession(page, true);
        window.reset();
    }

    void infoDescribesTheTab()
    {
        // "active" here and the empty string at the end of this test must both lead to the tab
        // that init() opened, which the comparison of ids proves.
        const QJsonObject info = result({{"op", "info"}, {"tab", "active"}});
        // Pins the number of fields, so a field added to or dropped from the reply fails here and
        // has to be dealt with in this test too.
        QCOMPARE(info.size(), 15);
        QCOMPARE(info.value("id").toString(), tab);
        QCOMPARE(info.value("caption").toString(), QStringLiteral("Shell"));
        QCOMPARE(info.value("connected"), QJsonValue(true));
        QCOMPARE(info.value("active"), QJsonValue(true));
        QCOMPARE(info.value("status").toString(), window->sessions().at(0)->statusText);
        QCOMPARE(info.value("locked"), QJsonValue(false));
        QCOMPARE(info.value("scriptRunning"), QJsonValue(false));
        // Null sets "no script has finished here" apart from an exit code of 0.
        QCOMPARE(info.value("scriptExitCode"), QJsonValue(QJsonValue::Null));
        QCOMPARE(info.value("logging"), QJsonValue(false));
        const Terminal &terminal = *window->sessions().at(0)->terminal;
        QCOMPARE(info.value("rows").toInt(), terminal.rows());
        QCOMPARE(info.value("columns").toInt(), terminal.columns());
        // The terminal counts rows and columns from 0 and the API from 1, so a cursor at row 0,
        // column 7 is reported as row 1, column 8.
        QCOMPARE(info.value("row").toInt(), terminal.cursorRow() + 1);
        QCOMPARE(info.value("column").toInt(), terminal.cursorColumn() + 1);
        // The prompt has already arrived, so the stream cannot be empty any more.
        QVERIFY(info.value("streamEnd").toDouble() > 0);
        QCOMPARE(result({{"op", "info"}, {"tab", ""}}).value("id").toString(), tab);
    }

    void textAndBytesReachTheShellAndComeBackInTheStream()
    {
        // Taken before anything is typed, so reading from this position returns the new command
        // and its output without the first prompt.
        const double start = result({{"op", "info"}}).value("streamEnd").toDouble();
        // The terminal echoes the typed line with the expression still in it, as "sum-$((6*7))".
        // Only the shell's own output contains "sum-42", so finding that proves the command ran
        // and was not just echoed.
        QCOMPARE(result({{"op", "send"}, {"text", "echo sum-$((6*7))\r"}}), (QJsonObject{{"sent", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("sum-42"), 5000);
        const QJsonObject first = result({{"op", "stream"}, {"position", start}});
        QCOMPARE(first.value("start").toDouble(), start);
        QVERIFY(first.value("text").toString().contains("sum-42"));
        QCOMPARE(first.value("truncated"), QJsonValue(false));

        const QByteArray typed = "echo bytes-$((2+3))\r";
        // The trailing "*" is not a base64 character. The request must still succeed and the bytes
        // arrive intact, so stray characters in the text do not make the operation fail.
        QCOMPARE(result({{"op", "send.bytes"}, {"base64", QString::fromLatin1(typed.toBase64()) + "*"}}),
                 (QJsonObject{{"sent", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("bytes-5"), 5000);
        // The "end" of one read is the "position" of the next. Read that way the pieces follow on
        // without overlap, which is why the earlier "sum-42" must not turn up again.
        const QJsonObject next = result({{"op", "stream"}, {"position", first.value("end")}});
        QVERIFY(next.value("text").toString().contains("bytes-5"));
        QVERIFY(!next.value("text").toString().contains("sum-42"));

        // A position far past the end is no error: the reply has empty text and equal start and
        // end, so a reader can go on from there.
        const QJsonObject beyond = result({{"op", "stream"}, {"position", 1e15}});
        QCOMPARE(beyond.value("text").toString(), QString());
        QCOMPARE(beyond.value("start"), beyond.value("end"));
        // Without a position the read begins at 0, the start of the stream.
        QCOMPARE(result({{"op", "stream"}}).value("start").toDouble(), 0.0);
    }

    void aRegionIsCopiedCellByCell()
    {
        // The octal escapes 344 275 240 are the UTF-8 bytes E4 BD A0, the character 你. The echoed
        // command shows the escapes, so the search below can only match what printf wrote.
        result({{"op", "send"}, {"text", "clear; printf 'ab\\344\\275\\240cd\\n'\r"}});
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(QStringLiteral("ab你cd")), 5000);
        const QStringList lines = screen().split('\n');
        // indexOf() counts from 0 and the API's rows from 1. A line that is not found gives -1 + 1
        // = 0, which the next check rejects before it is used as a row.
        const int row = int(lines.indexOf(QStringLiteral("ab你cd"))) + 1;
        QVERIFY(row > 0);
        // The wide character fills columns 3 and 4 and is copied once.
        QCOMPARE(result({{"op", "screen.region"}, {"top", row}, {"left", 1}, {"bottom", row}, {"right", 7}}),
                 (QJsonObject{{"text", QStringLiteral("ab你cd ")}}));
        const Terminal &terminal = *window->sessions().at(0)->terminal;
        const QString whole = result({{"op", "screen.region"}, {"top", 1}, {"left", 1}, {"bottom", terminal.rows()},
                                      {"right", terminal.columns()}})
                                  .value("text")
                                  .toString();
        // Every row of the terminal yields a line, blank ones included, so line row - 1 of the
        // copy is the screen's row. In the row with the wide character two columns give one QChar,
        // so 80 columns would give 79.
        QCOMPARE(whole.split('\n').size(), terminal.rows());
        QCOMPARE(whole.split('\n').at(row - 1).size(), terminal.columns() - 1);  // one wide cell, trailing blanks kept
    }

    void regionsOutsideTheScreenAreRefused_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<int>("right");
        // Each row breaks one rule and keeps the other values valid as far as it can: 1 is the
        // lowest coordinate, top may not exceed bottom nor left exceed right, and 10000 is far
        // beyond the size of the test window's terminal.
        QTest::newRow("top zero") << 0 << 1 << 1 << 1;
        QTest::newRow("bottom past the rows") << 1 << 1 << 10000 << 1;
        QTest::newRow("left past right") << 1 << 5 << 1 << 4;
        QTest::newRow("top past bottom") << 3 << 1 << 2 << 1;
        QTest::newRow("right past the columns") << 1 << 1 << 1 << 10000;
        QTest::newRow("absent") << 0 << 0 << 0 << 0;
    }

    void regionsOutsideTheScreenAreRefused()
    {
        QFETCH(int, top);
        QFETCH(int, left);
        QFETCH(int, bottom);
        QFETCH(int, right);
        QCOMPARE(apiErrorText(on({{"op", "screen.region"}, {"top", top}, {"left", left}, {"bottom", bottom}, {"right", right}})),
                 QStringLiteral("Screen coordinates are out of range"));
        // A fraction is refused like a coordinate off the screen, not rounded to row 1 or 2. This
        // does not depend on the fetched data and is simply repeated for every row.
        QCOMPARE(apiErrorText(on({{"op", "screen.region"}, {"top", 1.5}, {"left", 1}, {"bottom", 1}, {"right", 1}})),
                 QStringLiteral("Screen coordinates are out of range"));
    }

    void terminalActionsClearAndReset()
    {
        result({{"op", "send"}, {"text", "echo to-clear\r"}});
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("to-clear"), 5000);
        // The text must be gone as soon as the reply is back: the check that follows does not
        // poll, so the action has to finish before it is answered.
        QCOMPARE(result({{"op", "action"}, {"action", "clear screen"}}), (QJsonObject{{"done", true}}));
        QVERIFY(!screen().contains("to-clear"));
        QCOMPARE(result({{"op", "clear"}, {"historyOnly", true}}), (QJsonObject{{"cleared", true}}));
        QCOMPARE(result({{"op", "action"}, {"action", "reset"}}), (QJsonObject{{"done", true}}));
        QCOMPARE(result({{"op", "action"}, {"action", "break"}}), (QJsonObject{{"done", true}}));
        QCOMPARE(apiErrorText(on({{"op", "action"}, {"action", "explode"}})), QStringLiteral("Unknown terminal action"));
        // Having nothing selected is a success with empty text, not an error.
        QCOMPARE(result({{"op", "selection"}}), (QJsonObject{{"text", ""}}));
    }

    void theCaptionAndTheSessionRecordChangeInTheTabOnly()
    {
        QCOMPARE(result({{"op", "caption"}, {"value", "Renamed"}}), (QJsonObject{{"caption", "Renamed"}}));
        QCOMPARE(apiResult(*window, {{"op", "tabs"}}).value("tabs").toArray().at(0).toObject().value("caption").toString(),
                 QStringLiteral("Renamed"));
        // Leaving out "value" drops the given caption, and the tab shows the name of its session
        // again.
        QCOMPARE(result({{"op", "caption"}}), (QJsonObject{{"caption", "Shell"}}));

        // An unknown key reads as null without an error. The line after this pins a side effect:
        // the key is then present in the tab's own profile, though the profile sent in init() did
        // not have it.
        QCOMPARE(result({{"op", "config.get"}, {"key", "noSuchKey"}}), (QJsonObject{{"value", QJsonValue::Null}}));
        QVERIFY(window->sessions().at(0)->profile.contains("noSuchKey"));
        QCOMPARE(result({{"op", "config.get"}, {"key", "shell"}}), (QJsonObject{{"value", "/bin/sh"}}));
        // The new value is checked before it is applied, so after the refusal the name must still
        // read "Shell".
        QCOMPARE(apiErrorText(on({{"op", "config.set"}, {"key", "name"}, {"value", ""}})), QStringLiteral("Enter a session name."));
        QCOMPARE(result({{"op", "config.get"}, {"key", "name"}}), (QJsonObject{{"value", "Shell"}}));
        QCOMPARE(result({{"op", "config.set"}, {"key", "scrollback"}, {"value", 123}}), (QJsonObject{{"updated", true}}));
        QCOMPARE(result({{"op", "config.get"}, {"key", "scrollback"}}), (QJsonObject{{"value", 123}}));
        // The changes above stay in the tab's copy of the session. Nothing is stored until
        // profile.save is called, so the configuration must still be empty.
        QVERIFY(window->config.sessions().isEmpty());
    }

    void aLockedTabAnswersOnlyWhatTheLockAllows()
    {
        QCOMPARE(apiErrorText(on({{"op", "lock"}, {"password", ""}})), QStringLiteral("Unlock password must not be empty"));
        QCOMPARE(result({{"op", "lock"}, {"password", "first"}}), (QJsonObject{{"locked", true}}));
        // Locking a locked tab is allowed and replaces the password. From here on "pw" opens the
        // tab and "first" no longer does.
        QCOMPARE(result({{"op", "lock"}, {"password", "pw"}}), (QJsonObject{{"locked", true}}));
        const QJsonObject info = result({{"op", "info"}});
        QCOMPARE(info.value("status").toString(), QStringLiteral("Locked"));
        QCOMPARE(info.value("locked"), QJsonValue(true));
        // These requests carry no other fields and one operation does not exist, yet all get the
        // same answer. The lock is thus tested before the operation's name or arguments, and a
        // locked tab does not reveal which of them were wrong.
        for (const char *op : {"screen", "stream", "send", "selection", "config.get", "script.run", "no.such.op"})
            QCOMPARE(apiErrorText(on({{"op", op}})), QStringLiteral("Session is locked"));
        // Bringing a locked tab to the front shows none of its contents, and it stays possible.
        QCOMPARE(result({{"op", "activate"}}), (QJsonObject{{"active", true}}));
        // The transfer family finds its tab by id and reads its state, but starts nothing on a locked tab.
        QCOMPARE(result({{"op", "transfer.state"}}), (QJsonObject{{"active", false}, {"message", ""}, {"ok", false}}));
        QCOMPARE(apiErrorText(on({{"op", "transfer.start"}, {"kind", "ymodem-receive"}})), QStringLiteral("Session is locked"));

        // A wrong password (the replaced one too) leaves the tab locked; the right one opens it at once.
        QCOMPARE(result({{"op", "unlock"}, {"password", "first"}}), (QJsonObject{{"unlocked", false}}));
        QCOMPARE(result({{"op", "info"}}).value("locked"), QJsonValue(true));
        QCOMPARE(result({{"op", "unlock"}, {"password", "pw"}}), (QJsonObject{{"unlocked", true}}));
        QCOMPARE(result({{"op", "info"}}).value("locked"), QJsonValue(false));
        QVERIFY(!screen().isEmpty());
    }

    void lifecycleOperationsCloneSaveAndClose()
    {
        const QString clone = result({{"op", "clone"}}).value("id").toString();
        QVERIFY(!clone.isEmpty() && clone != tab);
        QCOMPARE(window->sessions().size(), 2);
        QCOMPARE(result({{"op", "close"}, {"tab", clone}}), (QJsonObject{{"closed", true}}));
        QCOMPARE(window->sessions().size(), 1);
        // The tab operations and the transfer family look tabs up separately and word the failure
        // differently, so both messages are pinned.
        QCOMPARE(apiErrorText(on({{"op", "info"}, {"tab", clone}})), QStringLiteral("Session not found"));
        QCOMPARE(apiErrorText(on({{"op", "transfer.state"}, {"tab", clone}})), QStringLiteral("No such tab"));

        QCOMPARE(result({{"op", "profile.save"}}), (QJsonObject{{"saved", true}}));
        const QJsonArray saved = window->config.sessions();
        QCOMPARE(saved.size(), 1);
        // The stored record and the tab share one id. Because of that the second save further down
        // replaces the record instead of adding another, and the count stays at 1.
        QCOMPARE(saved.at(0).toObject().value("id").toString(),
                 result({{"op", "info"}}).value("profileId").toString());
        QCOMPARE(result({{"op", "profile.save"}}), (QJsonObject{{"saved", true}}));
        QCOMPARE(window->config.sessions().size(), 1);
        QFile file(profile.filePath("settings.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\"Shell\""));

        QCOMPARE(result({{"op", "disconnect"}}), (QJsonObject{{"disconnected", true}}));
        // The reply only says that disconnecting has begun, and the same goes for "connecting"
        // below, so the actual state is polled through info.
        QTRY_COMPARE_WITH_TIMEOUT(result({{"op", "info"}}).value("connected"), QJsonValue(false), 5000);
        QCOMPARE(result({{"op", "reconnect"}}), (QJsonObject{{"connecting", true}}));
        QTRY_COMPARE_WITH_TIMEOUT(result({{"op", "info"}}).value("connected"), QJsonValue(true), 5000);
    }

    // A saved session opened in a tab: saving the tab stores what a script changed on
    // it, onto the session as it is now, and nothing when nothing changed.
    void profileSaveStoresOnlyTheTabsOwnChanges()
    {
        // Deliberately sparse, with six keys. The last check of this test counts keys to show that
        // saving does not fill in others.
        const QJsonObject stored{{"id", "kept-id"}, {"name", "Kept"}, {"protocol", "Local Shell"},
                                 {"shell", "/bin/sh"}, {"shellArgs", ""}, {"workingDirectory", work.path()}};
        QVERIFY(window->config.putSession(stored));
        QString error;
        QVERIFY2(window->saveNow(error), qPrintable(error));
        // Returns the record as it is on disk, not as the window holds it. If the file or record
        // cannot be found it returns a word that is not JSON, which parses to an empty object and
        // so fails the key count at the end.
        const auto savedRecord = [this] {
            QFile file(profile.filePath("settings.json"));
            if (!file.open(QIODevice::ReadOnly))
                return QByteArray("unreadable");
            for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).object().value("sessions").toArray()) {
                if (value.toObject().value("id") == QJsonValue("kept-id"))
                    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
            }
            return QByteArray("missing");
        };
        const QByteArray before = savedRecord();
        const QString kept = apiResult(*window, {{"op", "connect"}, {"profileId", "kept-id"}}).value("id").toString();
        QVERIFY(!kept.isEmpty());

        QCOMPARE(result({{"op", "profile.save"}, {"tab", kept}}), (QJsonObject{{"saved", true}}));
        // Saving an unchanged tab must leave the record identical byte for byte, with no defaults
        // written into it.
        QCOMPARE(savedRecord(), before);

        // Another computer changes the description meanwhile; the script changes the log path.
        QJsonObject elsewhere = window->config.session("kept-id");
        // This edit goes into the configuration after the tab took its copy, so the tab does not
        // know about it. A save that wrote the tab's whole copy would wipe it out.
        elsewhere.insert("description", "from elsewhere");
        QVERIFY(window->config.putSession(elsewhere));
        const QString logPath = work.filePath("kept.log");
        QCOMPARE(result({{"op", "config.set"}, {"tab", kept}, {"key", "logPath"}, {"value", logPath}}),
                 (QJsonObject{{"updated", true}}));
        QCOMPARE(result({{"op", "profile.save"}, {"tab", kept}}), (QJsonObject{{"saved", true}}));
        const QJsonObject after = QJsonDocument::fromJson(savedRecord()).object();
        QCOMPARE(after.value("description").toString(), QString("from elsewhere"));
        QCOMPARE(after.value("logPath").toString(), logPath);
        // The six original keys plus "description" and "logPath" make eight. A higher count would
        // mean that the save had also written values nobody changed.
        QCOMPARE(after.size(), stored.size() + 2);
    }

    // Neither a script's change nor the session a script opened takes what no form could set.
    void aValueTheSettingsDoNotAllowIsRefused_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("error");
        const QString fontSize = "\"fontSize\" cannot be 60: it takes a whole number from 6 to 48.";
        const QString cursor = "\"cursorShape\" cannot be \"hollow\": it takes one of \"Block\", \"Underline\", \"Bar\".";
        const QString scrollback = "\"scrollback\" cannot be \"lots\": it takes a whole number from 0 to 1024000.";
        // The message is cut short here on purpose, as the test only compares how the error
        // begins.
        const QString terminal = "\"terminal\" cannot be \"vt 340\": it takes a terminal name of up to 64 letters, digits,";
        // Four bad values for each of two operations make eight rows, and both operations must
        // give the same message for the same value.
        for (const char *op : {"config.set", "profile.save"}) {
            const QString name(op);
            QTest::addRow("%s out-of-range number", op) << name << "fontSize" << QJsonValue(60) << fontSize;
            QTest::addRow("%s unknown choice", op) << name << "cursorShape" << QJsonValue("hollow") << cursor;
            QTest::addRow("%s text for a number", op) << name << "scrollback" << QJsonValue("lots") << scrollback;
            QTest::addRow("%s no terminal name", op) << name << "terminal" << QJsonValue("vt 340") << terminal;
        }
    }

    void aValueTheSettingsDoNotAllowIsRefused()
    {
        QFETCH(QString, op);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);
        // For profile.save the bad value is already in the session when the tab is opened, which
        // succeeds; it is the save that must refuse it. For config.set the tab from init() is used
        // and the bad value comes with the request.
        if (op == "profile.save") {
            QJsonObject shell{{"name", "Odd"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"}, {"shellArgs", ""}};
            shell.insert(key, value);
            tab = apiResult(*window, {{"op", "connect"}, {"profile", shell}}).value("id").toString();
            QVERIFY(!tab.isEmpty());
        }
        // Read from the tab addressed below, so for config.set this is the good value and for
        // profile.save the bad one. In both cases the refusal must leave it untouched.
        const QJsonValue before = result({{"op", "config.get"}, {"key", key}}).value("value");
        const QJsonObject reply = op == "profile.save" ? on({{"op", op}}) : on({{"op", op}, {"key", key}, {"value", value}});
        QCOMPARE(reply.value("ok"), QJsonValue(false));
        QVERIFY2(apiErrorText(reply).startsWith(error), qPrintable(apiErrorText(reply)));
        QCOMPARE(result({{"op", "config.get"}, {"key", key}}).value("value"), before);
        // A refused save must not leave a record behind, not even an incomplete one.
        QVERIFY(window->config.sessions().isEmpty());
    }

    // A TERM name that no choice lists is one the tab takes.
    void anyTerminalNameIsTaken()
    {
        // The name meets the rule that refuses "vt 340" above: it has only letters, digits and a
        // hyphen, and is well within 64 characters. It must then survive the save unchanged.
        QCOMPARE(result({{"op", "config.set"}, {"key", "terminal"}, {"value", "tmux-256color"}}),
                 (QJsonObject{{"updated", true}}));
        QCOMPARE(result({{"op", "profile.save"}}), (QJsonObject{{"saved", true}}));
        QCOMPARE(window->config.sessions().at(0).toObject().value("terminal").toString(), QString("tmux-256color"));
    }

    void aLogIsStartedAndStopped()
    {
        const QString path = work.filePath("session.log");
        QCOMPARE(result({{"op", "log.start"}, {"path", path}}), (QJsonObject{{"logging", true}}));
        QCOMPARE(result({{"op", "info"}}).value("logging"), QJsonValue(true));
        result({{"op", "send"}, {"text", "echo logged-line\r"}});
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("logged-line"), 5000);
        QCOMPARE(result({{"op", "log.stop"}}), (QJsonObject{{"logging", false}}));
        // Read only after log.stop, since output may wait in the log's buffer until the log ends.
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("logged-line"));
    }

    void aLogOnAFullDiskSaysSoHoweverItEnds_data()
    {
        QTest::addColumn<QString>("ending");
        // The value tells the test how to end the log: a menu entry if it contains "logging", the
        // typed command for "exit", and otherwise the name of an API operation.
        QTest::newRow("log.stop") << "log.stop";
        QTest::newRow("File > Stop logging") << "Stop logging";
        QTest::newRow("File > Start / stop logging") << "Start / stop logging";
        QTest::newRow("disconnect") << "disconnect";
        QTest::newRow("the tab closed") << "close";
        QTest::newRow("the shell exited") << "exit";
    }

    // The last output waits in the log's buffer; a disk that refuses it is named in
    // the Activity dock and the status bar, whichever road ends the log.
    void aLogOnAFullDiskSaysSoHoweverItEnds()
    {
        QFETCH(QString, ending);
        // On Linux this device can be opened like a file, but writing to it fails with "no space
        // left on device". That gives a full disk without filling one.
        if (!QFile::exists("/dev/full"))
            QSKIP("/dev/full is missing");
        window->sessions().at(0)->logFlushMs = 600000;  // only the ending may write the buffer
        // Starting succeeds because opening the device does. The failure can only come with the
        // first write of the buffer.
        QCOMPARE(result({{"op", "log.start"}, {"path", "/dev/full"}}), (QJsonObject{{"logging", true}}));
        result({{"op", "send"}, {"text", "echo lost-line\r"}});
        QTRY_VERIFY_WITH_TIMEOUT(screen().count("lost-line") == 2, 5000);  // the command and its output
        // Emptied just before the ending, so the messages counted below can only come from it.
        window->activityLog->clear();
        // Both menu labels contain the word "logging", while "log.stop" does not, so this
        // separates the menu rows from the others.
        const bool fromMenu = ending.contains(QLatin1String("logging"));
        if (fromMenu)
            QVERIFY(triggerMenuEntry(*window, "File", ending));
        else if (ending == QLatin1String("exit"))
            result({{"op", "send"}, {"text", "exit\r"}});
        else
            QVERIFY(on({{"op", ending}}).value("ok").toBool());
        const auto told = [this] {
            return window->activityLog->toPlainText().split('\n').filter(QStringLiteral(" Logging stopped: "));
        };
        QTRY_VERIFY_WITH_TIMEOUT(!told().isEmpty(), 5000);
        // Some endings pass through several steps that could each report the failure, so exactly
        // one message is asked for.
        QCOMPARE(told().size(), 1);
        // A line that stops at the colon would mean the reason for the failure got lost.
        QVERIFY2(!told().first().endsWith(": "), qPrintable(told().first()));
        if (fromMenu)  // and not covered by the menu's own word on a log that stopped well
            QVERIFY2(window->statusBar()->currentMessage().startsWith("Logging stopped: "),
                     qPrintable(window->statusBar()->currentMessage()));
    }

    void zmodemUploadsQueueOnlyFiles()
    {
        const QString file = work.filePath("up.txt");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("x");
        out.close();
        // The path that does not exist is dropped without failing the request, so two names give a
        // count of 1.
        QCOMPARE(result({{"op", "zmodem.upload"}, {"files", QJsonArray{file, work.filePath("missing")}}}),
                 (QJsonObject{{"queued", 1}}));
        // Neither a directory nor a number is a file that can be sent, so nothing remains and the
        // request fails. The status that follows shows that the file queued before is still there.
        QCOMPARE(apiErrorText(on({{"op", "zmodem.upload"}, {"files", QJsonArray{work.path(), 5}}})),
                 QStringLiteral("No readable files to upload"));
        QCOMPARE(result({{"op", "zmodem.status"}}), (QJsonObject{{"active", false}, {"queued", 1}}));
        QCOMPARE(result({{"op", "zmodem.cancel"}}), (QJsonObject{{"cancelled", true}}));
    }

    void randomFieldsNeverBreakAnOperation()
    {
        // Typed into /bin/cat, random text runs nothing.
        window->closeSession(window->sessions().at(0), true);
        const QJsonObject cat{{"name", "Cat"}, {"protocol", "Local Shell"}, {"shell", "/bin/cat"}, {"shellArgs", ""}};
        tab = apiResult(*window, {{"op", "connect"}, {"profile", cat}}).value("id").toString();
        QVERIFY(!tab.isEmpty());
        // A mix of tab, window and transfer operations with one that does not exist. An operation
        // added here must be harmless with random arguments, as the test runs on a real machine.
        const QStringList ops{"info", "send", "send.bytes", "screen", "screen.region", "stream", "selection", "clear",
                              "action", "caption", "config.get", "config.set", "lock", "unlock", "zmodem.upload",
                              "zmodem.cancel", "zmodem.status", "transfer.start", "transfer.state", "transfer.cancel",
                              "tabs", "version", "profiles", "snapshot.save", "clipboard.get", "clipboard.set",
                              "log.stop", "script.cancel", "activate", "dialog.answer", "rdp.key", "no.such"};
        const QStringList fields{"tab", "text", "base64", "history", "top", "left", "bottom", "right", "position",
                                 "historyOnly", "action", "value", "key", "password", "files", "kind", "name",
                                 "fields", "button"};
        // The seed is new on every run and is part of the failure message. Putting the reported
        // number here replays the same choices, apart from the tab's id.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        // Covers each JSON type, with values likely to reach further into an operation: small
        // numbers around zero, numbers up to 1e300 of either sign, the real tab id and a valid
        // action name. With depth 0 bounded(7) ends at 6, which leaves out arrays and objects.
        const auto randomValue = [&random, this](int depth) -> QJsonValue {
            switch (random.bounded(depth > 0 ? 9 : 7)) {
            case 0: return QJsonValue::Null;
            case 1: return random.bounded(2) == 1;
            case 2: return int(random.bounded(-5, 100));
            case 3: return random.generateDouble() * 1e300 * (random.bounded(2) ? 1 : -1);
            case 4: return QString::number(random.generate(), 36);
            case 5: return tab;
            case 6: return QStringLiteral("clear screen");
            case 7: return QJsonArray{QString::number(random.generate()), 5, QJsonValue::Null};
            default: return QJsonObject{{"User", "x"}, {"n", 1}};
            }
        };
        for (int round = 0; round < 400; ++round) {
            QJsonObject request{{"op", ops.at(random.bounded(int(ops.size())))}};
            // Adds up to four fields. The same name can be drawn twice, in which case the later
            // value replaces the earlier one.
            for (int n = random.bounded(5); n > 0; --n)
                request.insert(fields.at(random.bounded(int(fields.size()))), randomValue(1));
            // A key that is missing or not text reads as an empty string here, so it is replaced
            // as well. Of the real settings only the listed ones can be changed.
            if (request.value("op") == "config.set" && !QStringList{"label", "scrollback", "columns", "rows", "x"}
                                                             .contains(request.value("key").toString()))
                request.insert("key", "x");  // nothing that reconnects to a different program
            // Sent directly and not through on(), so a request may well lack its tab. An error is
            // a fine answer; what counts is that each request gets a reply with "ok" in it.
            const QJsonObject reply = apiCall(*window, request);
            QVERIFY2(reply.contains("ok"), qPrintable(QStringLiteral("seed %1 round %2: %3")
                                                      .arg(seed).arg(round)
                                                      .arg(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)))));
        }
        // Shows that the program still answers properly after all the rounds. The literal has to
        // change along with the program's version.
        QCOMPARE(apiResult(*window, {{"op", "version"}}), (QJsonObject{{"version", "0.6.0"}}));
    }

    void aYmodemSendThroughTheApiReachesLrzsz()
    {
        if (QStandardPaths::findExecutable("rb").isEmpty())
            QSKIP("lrzsz's rb is not installed");
        // Starting a transfer takes a tab's id only; "active", which info accepts, is not resolved
        // here.
        QCOMPARE(apiErrorText(on({{"op", "transfer.start"}, {"tab", "active"}, {"kind", "ymodem-send"}})),
                 QStringLiteral("No such tab"));
        QCOMPARE(apiErrorText(on({{"op", "transfer.start"}, {"kind", "zmodem-send"}})), QStringLiteral("Unknown transfer kind"));
        QTemporaryDir source;
        const QString file = source.filePath("payload.bin");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // 5000 bytes are 4 blocks of 1024 and 904 more, so the last block is padded. The
        // comparison at the end fails if the padding stays in the received file. The values i * 7
        // run through all 256 byte values, control characters included.
        QByteArray payload;
        for (int i = 0; i < 5000; ++i)
            payload += char(i * 7);
        out.write(payload);
        out.close();
        result({{"op", "send"}, {"text", "rb\r"}});
        // The shell has the command line; the sender then waits for rb's first request.
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("$ rb"), 10000);
        QCOMPARE(result({{"op", "transfer.start"}, {"kind", "ymodem-send"}, {"files", QJsonArray{file}}}),
                 (QJsonObject{{"started", true}}));
        // The message stays empty until the transfer has ended, so it serves as the sign to read
        // the final state.
        QTRY_VERIFY_WITH_TIMEOUT(!result({{"op", "transfer.state"}}).value("message").toString().isEmpty(), 20000);
        const QJsonObject state = result({{"op", "transfer.state"}});
        QVERIFY2(state.value("ok").toBool(), qPrintable(state.value("message").toString()));
        QCOMPARE(state.value("active"), QJsonValue(false));
        QFile received(work.filePath("payload.bin"));
        // The sender can be done before rb has finished with its file, so the size is polled
        // before the contents are compared.
        QTRY_VERIFY_WITH_TIMEOUT(received.size() == payload.size(), 5000);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), payload);
    }

    // A Zmodem transfer ends in the tab's transfer state like the others: what the user
    // was told, and whether it worked.
    void aZmodemEndIsTheTransferState_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ok");
        // In the commands %1 stands for the file to download, whose path is known only once the
        // test has made it.
        QTest::newRow("upload, chooser cancelled") << "rz -q" << "Zmodem upload cancelled." << false;
        QTest::newRow("download") << "sz -q %1" << "Zmodem: 1 file(s) in " << true;
    }

    void aZmodemEndIsTheTransferState()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(bool, ok);
        // The first word of the command, "rz" or "sz", is the program that has to be installed.
        const QString program = command.section(' ', 0, 0);
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable("lrzsz's " + program + " is not installed"));
        QTemporaryDir source;
        const QString file = source.filePath("report.txt");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("zmodem ends are reported\n");
        out.close();

        // Prepared before the command is sent, since the file chooser opens by itself when rz
        // starts. The download asks nothing and leaves the answer unused.
        ModalDriver driver({ModalDriver::cancel()});
        // The shell joins ZM''END into ZMEND, while the echoed command keeps the quotes. ZMEND
        // therefore appears only when echo runs, after rz or sz has ended.
        result({{"op", "send"}, {"text", QString(command).replace("%1", file) + "; echo ZM''END\r"}});
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("ZMEND"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!result({{"op", "transfer.state"}}).value("message").toString().isEmpty(), 10000);
        const QJsonObject state = result({{"op", "transfer.state"}});
        QVERIFY2(state.value("message").toString().startsWith(message), qPrintable(state.value("message").toString()));
        QCOMPARE(state.value("ok"), QJsonValue(ok));
        QCOMPARE(state.value("active"), QJsonValue(false));
        // Only the upload asks for files.
        QCOMPARE(driver.seen("QFileDialog").size(), ok ? 0 : 1);
    }

    // A dialog a tab opens goes with the tab: closed through the API, or by its shell's
    // death on a "close on disconnect" session, while the user has the dialog up. The
    // program goes on, with no dialog and no peer left behind.
    void aDialogOfAClosingTabGoesWithIt_data()
    {
        QTest::addColumn<QString>("opener");  // "rz" typed at the prompt, or a Transfer menu entry
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("shellDies");
        // Three dialogs, each closed in two ways, make six rows. The first is opened by the peer's
        // request and the other two from the menu.
        const QList<QPair<QString, QString>> dialogs{{"rz", "Zmodem upload: choose files"},
                                                     {QStringLiteral("Ymodem send…"), "Files to send"},
                                                     {QStringLiteral("Xmodem receive…"), "Save the Xmodem download as"}};
        for (const auto &[opener, title] : dialogs) {
            QTest::addRow("%s, closed through the API", qPrintable(opener)) << opener << title << false;
            QTest::addRow("%s, the shell dies", qPrintable(opener)) << opener << title << true;
        }
    }

    void aDialogOfAClosingTabGoesWithIt()
    {
        QFETCH(QString, opener);
        QFETCH(QString, title);
        QFETCH(bool, shellDies);
        const bool zmodem = opener == "rz";
        if (zmodem && QStandardPaths::findExecutable("rz").isEmpty())
            QSKIP("lrzsz's rz is not installed");
        // A second tab is opened for closing, so the one from init() remains to show that the
        // window survived. closeOnDisconnect makes the tab go when its shell dies.
        const QJsonObject profile{{"name", "Closing"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                                  {"shellArgs", ""}, {"environment", "PS1=ready$ "},
                                  {"workingDirectory", work.path()}, {"downloadDirectory", work.path()},
                                  {"closeOnDisconnect", true}};
        const QString closing = apiResult(*window, {{"op", "connect"}, {"profile", profile}}).value("id").toString();
        QVERIFY(!closing.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(result({{"op", "screen"}, {"tab", closing}}).value("text").toString().contains("ready$"),
                                 5000);
        const QString pidFile = work.filePath("peer.pid");
        // The directory is shared by all rows, and a file from an earlier one would name a process
        // that is long gone, making the check at the end pass for nothing.
        QFile::remove(pidFile);

        QString shown;
        QJsonObject closed;
        // The callback runs while the dialog is open and leaves it so. In the API rows it closes
        // the tab from there, so the tab goes while the code that opened the dialog is still
        // waiting for it. Once a title is recorded, further calls do nothing.
        ModalDriver driver({}, {ModalDriver::leaveOpen<QFileDialog>([&](QFileDialog &dialog) {
                               if (!shown.isEmpty())
                                   return;
                               shown = dialog.windowTitle();
                               if (!shellDies)
                                   closed = apiCall(*window, {{"op", "close"}, {"tab", closing}});
                           })});
        // The shell dies two seconds on, while the dialog is up.
        const QString dies = shellDies ? QStringLiteral("(sleep 2; kill -9 $$) & ") : QString();
        // The inner shell writes its own process id, and exec then turns that same process into
        // rz, so the file holds the id of rz. The single quotes keep the tab's shell from
        // expanding $$ itself.
        const QString peer = zmodem ? QStringLiteral("sh -c 'echo $$ > peer.pid; exec rz'") : QString();
        // In the rows where the shell dies, $$ inside the parentheses is still the id of the tab's
        // shell and not of the background subshell, so the kill hits the shell. For the menu
        // dialogs without it, only a return is typed.
        result({{"op", "send"}, {"tab", closing}, {"text", dies + peer + "\r"}});
        if (!zmodem)
            QVERIFY(triggerMenuEntry(*window, "Transfer", opener));

        const auto tabs = [this] {
            QStringList ids;
            for (const SessionPage *page : window->sessions())
                ids << page->tabId;
            return ids;
        };
        // The time allowed covers the two seconds before the kill as well as the closing of the
        // tab.
        QTRY_VERIFY_WITH_TIMEOUT(!tabs().contains(closing), 15000);
        // Checked only now because the title is recorded by the callback. It also shows that the
        // dialog did open, as an empty title would not match.
        QCOMPARE(shown, title);
        if (!shellDies)
            QCOMPARE(closed.value("ok"), QJsonValue(true));
        QTRY_COMPARE(dialogsLeft<QFileDialog>(), 0);
        if (zmodem) {
            QFile pid(pidFile);
            QVERIFY(pid.open(QIODevice::ReadOnly));
            // On Linux this file gives the program's name in parentheses followed by a one-letter
            // state, so ") Z " marks a zombie. If it cannot be opened, the process is gone.
            const QString stat = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.readAll().trimmed()));
            // Gone, or a zombie that only waits for whoever adopted it.
            const auto running = [stat] {
                QFile file(stat);
                return file.open(QIODevice::ReadOnly) && !file.readAll().contains(") Z ");
            };
            QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);
        }
        // The window and its other tab go on.
        result({{"op", "send"}, {"text", "echo ST''ILL-HERE\r"}});
        // As with ZMEND, the joined word can only come from the shell's output, so this tab must
        // still take input and run it.
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains("STILL-HERE"), 5000);
    }
};

// Supplies main() with a QApplication, which the window and dialogs need. The moc file is included
// after it because the class is declared in this source file and not in a header.
QTEST_MAIN(TstApiTabs)
#include "tst_api_tabs.moc"
