// A Python script, started from the Script menu, driving a Raw TCP tab connected to a
// scripted BBS (socat): the environment it gets and the tab it reads and types into.
#include "api_client.h"
#include "session/session.h"
#include "session/transport.h"

#include <QAction>
#include <QFile>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// Runs the whole chain with real processes: socat plays the remote side, python3 runs the script,
// and the window under test sits between them. A missing tool skips the test. The script writes
// what it saw to a JSON report, which is compared with the window's own state.
class TstApiBbs : public QObject {
    Q_OBJECT

    QProcess bbs;
    // Kept for the life of the test object, since socat starts the script in it anew for each
    // caller, after startBbs has returned.
    QTemporaryDir folder;

    // Answers each caller: waits for a line, asks for a login, greets and waits for a goodbye.
    bool startBbs(quint16 &port, QString &error)
    {
        const QString socat = QStandardPaths::findExecutable("socat");
        if (socat.isEmpty()) {
            // This exact text tells the caller that the tool is missing, which means a skip. Other
            // texts describe real failures.
            error = "socat";
            return false;
        }
        // In a file: socat's address syntax gives colons and commas meanings of its own.
        QFile script(folder.filePath("bbs.sh"));
        if (!script.open(QIODevice::WriteOnly)
            || script.write("read go; printf 'Login: '; read user; printf 'Welcome %s\\n' \"$user\"; read bye\n") < 0) {
            error = script.errorString();
            return false;
        }
        script.close();
        // A free port may be taken by another program before socat binds it: socat then
        // exits, and only its own word that it listens tells its port from another's.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Listening without a port number lets the system pick a free one. The probe has to
            // close before socat can bind the same port.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost)) {
                error = probe.errorString();
                return false;
            }
            port = probe.serverPort();
            probe.close();
            bbs.setProcessChannelMode(QProcess::SeparateChannels);
            // waitForReadyRead watches the current read channel, and socat writes its log to
            // standard error.
            bbs.setReadChannel(QProcess::StandardError);
            bbs.start(socat, {"-d", "-d", QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                              QStringLiteral("SYSTEM:sh ") + script.fileName()});
            QByteArray said;
            QElapsedTimer waited;
            waited.start();
            // Waits in slices of 200 ms, so an early exit of socat is noticed soon and not after
            // the full 10 seconds.
            while (waited.elapsed() < 10000 && bbs.state() != QProcess::NotRunning && !said.contains("listening on"))
                if (bbs.waitForReadyRead(200))
                    said += bbs.readAllStandardError();
            if (said.contains("listening on"))
                return true;
            // Overwritten by each attempt, so the caller sees the reason of the last one. The
            // process must have ended before the next round, as a QProcess that still runs cannot
            // be started again.
            error = QStringLiteral("socat did not listen on port %1: %2").arg(port).arg(QString::fromLocal8Bit(said));
            bbs.kill();
            bbs.waitForFinished(5000);
        }
        return false;
    }

private Q_SLOTS:
    // Qt Test calls this after each test function, a failed one included, so socat does not
    // outlive the test.
    void cleanup()
    {
        if (bbs.state() != QProcess::NotRunning) {
            bbs.kill();
            bbs.waitForFinished(5000);
        }
    }

    void aPythonScriptLogsInThroughTheApi()
    {
        if (QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("python3 is not installed");
        quint16 port = 0;
        QString error;
        if (!startBbs(port, error) && error == "socat")
            QSKIP("socat is not installed");
        // After five failed attempts the process has been killed, so this fails and prints what
        // socat said last.
        QVERIFY2(bbs.state() == QProcess::Running, qPrintable(error));

        QTemporaryDir profile;
        MainWindow window(profile.path(), true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SessionPage *page = window.open(QJsonObject{{"name", "Fake BBS"}, {"protocol", "Raw TCP"}, {"host", "127.0.0.1"},
                                                    {"port", int(port)}},
                                        true, nullptr);
        QVERIFY(page);
        // The script has to find a tab that is already connected.
        QTRY_VERIFY_WITH_TIMEOUT(page->transport && page->transport->running && page->transport->ready, 5000);

        QTemporaryDir work;
        const QString report = work.filePath("report.json");
        const QString script = QStringLiteral(CORVASO_SOURCE_DIR "/tests/api/scripts/bbs_client.py");
        // Storing the script and its argument lets the menu entry below start it without anyone
        // choosing a file. The argument tells it where to write the report.
        window.config.setLastScript(script, {report});
        // Taken before the script starts, to compare with the start position it is told. The BBS
        // stays silent until it gets a line, so nothing arrives in between to move the end.
        const qint64 streamEnd = page->streamEnd();
        QAction *again = nullptr;
        for (QAction *menu : window.menuBar()->actions()) {
            // A menu bar action without a menu adds an empty list, so the inner loop passes over
            // it.
            for (QAction *entry : menu->menu() ? menu->menu()->actions() : QList<QAction *>()) {
                if (entry->text() == "Run Last Script Again")
                    again = entry;
            }
        }
        QVERIFY(again);
        again->trigger();
        // The process must exist as soon as trigger returns; the next line then waits for it to go
        // away again.
        QVERIFY(page->scriptProcess);
        QTRY_VERIFY_WITH_TIMEOUT(!page->scriptProcess, 20000);
        // On failure the activity log is printed.
        QVERIFY2(page->property("scriptExitCode").toInt() == 0, qPrintable(window.activityLog->toPlainText()));

        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject seen = QJsonDocument::fromJson(file.readAll()).object();
        // The BBS puts the name it read into the greeting, so this text shows that the script's
        // answer to the login prompt arrived and that the reply came back to it.
        QVERIFY(seen.value("seen").toString().contains("Welcome bob"));
        const QJsonObject environment = seen.value("environment").toObject();
        QCOMPARE(environment.value("CORVASO_TAB").toString(), page->tabId);
        QCOMPARE(environment.value("CORVASO_SOCKET").toString(), window.apiName());
        QCOMPARE(environment.value("CORVASO_SOCKET_PATH").toString(), window.apiServer().fullServerName());
        QCOMPARE(environment.value("CORVASO_STREAM_START").toString(), QString::number(streamEnd));
        QCOMPARE(environment.value("PYTHONDONTWRITEBYTECODE").toString(), QStringLiteral("1"));
        const QString pythonPath = environment.value("PYTHONPATH").toString();
        // Just the first entry is checked, because Python searches the entries in order and others
        // may follow.
        QVERIFY2(pythonPath.split(':').first().endsWith("python"), qPrintable(pythonPath));
        QVERIFY(window.activityLog->toPlainText().contains("Script finished (0)."));
    }
};

QTEST_MAIN(TstApiBbs)
#include "tst_api_bbs.moc"
