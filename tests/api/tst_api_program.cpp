// The real program driven from outside, as a script sees it: a client that reads
// "api.json", and the real corvaso-lua started by --script in a local shell tab.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the corvaso-terminal binary as a child process and judges it only by its socket answers,
// its exit and the files it writes. Each test launches it through started(), which hands back the
// JSON the child published in the temporary profile. The first test takes the socket name and
// token from there and talks through exchange(), while the second leaves the work to a Lua script
// inside the program. Both share one process object and one profile folder, so init() removes the
// old api.json and cleanup() ends a child that is still running.
const QString program = QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");

// Blocking, as an outside script is: one connection, bytes written, everything read until closed.
QByteArray exchange(const QString &socket, const QList<QByteArray> &pieces)
{
    QLocalSocket client;
    client.connectToServer(socket);
    if (!client.waitForConnected(5000))
        return "not connected: " + client.errorString().toUtf8();
    for (const QByteArray &piece : pieces) {
        client.write(piece);
        client.waitForBytesWritten(5000);
        // The pause gives the server time to read each piece on its own, so that a request cut
        // into pieces really arrives in pieces.
        QTest::qSleep(30);
    }
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    // A complete answer ends with the server closing the connection. If it never does, the loop
    // gives up after 10 s and returns what has come so far.
    while (client.state() == QLocalSocket::ConnectedState && waited.elapsed() < 10000) {
        client.waitForReadyRead(200);
        received += client.readAll();
    }
    // Bytes that arrive together with the close are still buffered once the state has left
    // ConnectedState, so a last read collects them.
    return received + client.readAll();
}

} // namespace

class TstApiProgram : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    QProcess terminal;

    // Launches the child and polls api.json every 50 ms for up to 60 s. The file counts only when
    // its pid is the child's own: one that is still incomplete parses to an empty object, whose
    // pid reads as 0, and the loop tries again.
    bool started(const QStringList &arguments, QJsonObject &published)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("CORVASO_NO_UPDATE_CHECK", "1");
        environment.insert("SHELL", "/bin/sh");  // a local shell that starts at once, without rc files
        terminal.setProcessEnvironment(environment);
        terminal.start(program, QStringList{"--config", profile.path()} + arguments);
        if (!terminal.waitForStarted(30000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            QFile file(profile.filePath("api.json"));
            if (file.open(QIODevice::ReadOnly)) {
                published = QJsonDocument::fromJson(file.readAll()).object();
                if (published.value("pid").toInteger() == terminal.processId())
                    return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(QFile::exists(program));
        QFile::remove(profile.filePath("api.json"));
    }

    void cleanup()
    {
        // Both tests expect the program to quit by itself, so this acts only when a check failed
        // earlier. The shared QProcess cannot be started again while a child is running.
        if (terminal.state() != QProcess::NotRunning) {
            terminal.kill();
            terminal.waitForFinished(5000);
        }
    }

    void anOutsideClientNeedsTheTokenAndOneLine()
    {
        QJsonObject published;
        QVERIFY2(started({}, published), terminal.readAllStandardError().constData());
        const QString socket = published.value("socket").toString();
        const QByteArray token = published.value("token").toString().toUtf8();
        QCOMPARE(exchange(socket, {"{\"op\":\"version\",\"token\":\"{wrong}\"}\n"}),
                 QByteArray("{\"error\":\"Invalid request or authentication\",\"ok\":false}\n"));
        // One request in three writes, cut inside the word "version" and again after 20 characters
        // of the token. Only the last piece carries the newline, so one answer is due.
        QCOMPARE(exchange(socket, {"{\"op\":\"vers", "ion\",\"token\":\"" + token.left(20), token.mid(20) + "\"}\n"}),
                 QByteArray("{\"ok\":true,\"result\":{\"version\":\"0.6.0\"}}\n"));
        // Two requests in one write: the tab list is the whole answer and the quit after it is
        // ignored. The next exchange depends on that, as it needs a program that still runs.
        QCOMPARE(exchange(socket, {"{\"op\":\"tabs\",\"token\":\"" + token + "\"}\n{\"op\":\"quit\",\"token\":\"" + token + "\"}\n"}),
                 QByteArray("{\"ok\":true,\"result\":{\"tabs\":[]}}\n"));
        QCOMPARE(terminal.state(), QProcess::Running);
        QCOMPARE(exchange(socket, {"{\"op\":\"quit\",\"token\":\"" + token + "\"}\n"}),
                 QByteArray("{\"ok\":true,\"result\":{\"closing\":true}}\n"));
        QVERIFY(terminal.waitForFinished(10000));
        QCOMPARE(terminal.exitCode(), 0);
    }

    void aStartupLuaScriptDrivesItsTab()
    {
        // The shell works out 40+2 itself, so "lua-42" can only be its answer; the echoed command
        // line still reads "lua-$((40+2))".
        QTemporaryDir scripts;
        QFile script(scripts.filePath("hello.lua"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script types into its own tab, waits for the answer on the screen and quits,
        // answering the program's own closing question.
        script.write("local n = __corvaso_native\n"
                     "local tab = os.getenv('CORVASO_TAB')\n"
                     "assert(n.rpc{op = 'send', tab = tab, text = 'echo lua-$((40+2))\\r'})\n"
                     "for _ = 1, 100 do\n"
                     "  local screen = assert(n.rpc{op = 'screen', tab = tab})\n"
                     "  if screen.text:find('lua%-42') then\n"
                     "    local out = io.open(arg[1], 'w') out:write(screen.text) out:close()\n"
                     "    assert(n.rpc{op = 'quit'})\n"
                     "    -- Closing with a running shell asks first; the script says yes.\n"
                     "    for _ = 1, 100 do\n"
                     "      if n.rpc{op = 'dialog.answer', button = 'yes'} then return end\n"
                     "      n.sleep(50)\n"
                     "    end\n"
                     "    error('no question to answer')\n"
                     "  end\n"
                     "  n.sleep(50)\n"
                     "end\n"
                     "error('the shell never answered')\n");
        // Closing flushes the text to disk before the child opens the script.
        script.close();
        const QString seen = scripts.filePath("seen.txt");
        QJsonObject published;
        // The value after --arg reaches the script as arg[1], the file it saves the screen text
        // to.
        QVERIFY2(started({"--local", "--script", script.fileName(), "--arg", seen}, published),
                 terminal.readAllStandardError().constData());
        // The script's two loops sleep at most 100 times 50 ms each, about 10 s together, which
        // leaves a margin within these 20 s.
        QVERIFY2(terminal.waitForFinished(20000), "the script did not quit the program");
        QFile result(seen);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QVERIFY(result.readAll().contains("lua-42"));
    }
};

QTEST_MAIN(TstApiProgram)
#include "tst_api_program.moc"
