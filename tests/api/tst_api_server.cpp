// The automation API's socket, token check and framing, from a real client on the
// real socket of a real main window.
#include "api_client.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Checks the API socket byte by byte, with client and server living in the same process. One main
// window, built in initTestCase(), serves all the tests, and exchange() opens a fresh connection
// for each request because the server closes after one answer. Frames that must not be carried out
// are mostly built by marking() and ask to set the clipboard to "reached". cleanup() puts
// "untouched" there after each test, so an operation that ran by mistake would show.
const QByteArray refusal = "{\"error\":\"Invalid request or authentication\",\"ok\":false}\n";
// 4 MiB (4 * 1024 * 1024) for a whole line, its newline included: a request of exactly this size
// is answered, one byte more is not.
constexpr qsizetype limit = 4194304;

// A request that would mark the clipboard if it ever reached an operation.
QByteArray marking(const QByteArray &tokenMember)
{
    // The argument is raw JSON with its own leading comma, or empty. For example, ,"token":76
    // gives {"op":"clipboard.set","text":"reached","token":76}. Callers add the newline.
    return "{\"op\":\"clipboard.set\",\"text\":\"reached\"" + tokenMember + "}";
}

} // namespace

class TstApiServer : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    std::unique_ptr<MainWindow> window;

    QByteArray token() const { return window->apiToken().toUtf8(); }

    // Sends bytes on a fresh connection and gives back all the server wrote before closing.
    QByteArray exchange(const QByteArray &bytes)
    {
        ApiClient client(window->apiName());
        // Failures come back as plain text that matches no expected answer, so the caller's
        // comparison prints them. An empty result therefore means that the server closed without
        // writing.
        if (!client.connected())
            return "not connected";
        client.write(bytes);
        if (!client.closedByServer())
            return "not closed";
        return client.received;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // By default this signal would end the whole test process; when it is ignored, the write
        // merely fails.
        std::signal(SIGPIPE, SIG_IGN);  // a client writing to a closed connection
        QVERIFY(profile.isValid());
        window = std::make_unique<MainWindow>(profile.filePath("profile"), true);
        QVERIFY2(window->apiServer().isListening(), qPrintable(window->activityLog->toPlainText()));
    }

    void cleanup() { QGuiApplication::clipboard()->setText(QStringLiteral("untouched")); }

    void cleanupTestCase() { window.reset(); }

    void theSocketAndItsPublicationAreTheOwnersAlone()
    {
        const QString name = window->apiName();
        // The name holds the process id, eight lowercase hex digits and one more, as in
        // corvaso-4242-0a1b2c3d-f.
        QVERIFY2(QRegularExpression(QStringLiteral("^corvaso-%1-[0-9a-f]{8}-[0-9a-f]$")
                                        .arg(QCoreApplication::applicationPid()))
                     .match(name)
                     .hasMatch(),
                 qPrintable(name));
        QCOMPARE(window->apiToken().size(), 76);

        struct stat socketStat {};
        QCOMPARE(::stat(QFile::encodeName(window->apiServer().fullServerName()).constData(), &socketStat), 0);
        QVERIFY(S_ISSOCK(socketStat.st_mode));
        // The mask 0077 picks the group and other bits, so zero means that neither has any access
        // to the socket.
        QCOMPARE(socketStat.st_mode & 0077, 0U);

        const QString published = profile.filePath("profile/api.json");
        // Qt reports the running user's own rights as User flags beside the Owner flags, so mode
        // 0600 shows up as these four.
        QCOMPARE(QFile::permissions(published), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QFile file(published);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("\n    \"pid\": "), text.constData());  // indented, as documented
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        QCOMPARE(object.value("pid").toInteger(), QCoreApplication::applicationPid());
        QCOMPARE(object.value("socket").toString(), name);
        QCOMPARE(object.value("token").toString(), window->apiToken());
        // A profile folder the program had to make is its owner's alone.
        QCOMPARE(QFile::permissions(profile.filePath("profile")) & 0x0077, QFileDevice::Permissions());
    }

    void anExistingProfileFolderOpenToOthersBecomesTheOwnersAlone()
    {
        QTemporaryDir chosen;
        const QString folder = chosen.filePath("profile");
        QVERIFY(QDir().mkpath(folder));
        // Set explicitly, because the mode mkpath() leaves depends on the umask. The window must
        // turn this 0755 into 0700.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        // Runs beside the shared window, which is why the two tokens can be compared at the end.
        MainWindow other(folder, true);
        QVERIFY(QFile::exists(chosen.filePath("profile/api.json")));
        struct stat folderStat {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &folderStat), 0);
        QCOMPARE(folderStat.st_mode & 0777, 0700U);
        QVERIFY(other.apiToken() != window->apiToken());
    }

    void answersAreCompactWithOkDerivedFromTheResult()
    {
        // The JSON object writes its keys in sorted order, "error" before "ok" before "result", so
        // whole answers can be compared as bytes.
        QCOMPARE(exchange("{\"op\":\"version\",\"token\":\"" + token() + "\"}\n"),
                 QByteArray("{\"ok\":true,\"result\":{\"version\":\"0.6.0\"}}\n"));
        // Pretty-printed requests are as good as compact ones.
        QCOMPARE(exchange("{ \"op\" : \"version\" ,  \"token\" : \"" + token() + "\" }\r\n"),
                 QByteArray("{\"ok\":true,\"result\":{\"version\":\"0.6.0\"}}\n"));
        // With the right token the request does reach the dispatcher. Its result holds an error,
        // so "ok" turns false and the text is repeated at the top level, unlike in a refusal,
        // which has no "result".
        QCOMPARE(exchange("{\"op\":\"no.such\",\"token\":\"" + token() + "\"}\n"),
                 QByteArray("{\"error\":\"Session not found\",\"ok\":false,\"result\":{\"error\":\"Session not found\"}}\n"));
    }

    void malformedFramesNeverReachAnOperation_data()
    {
        QTest::addColumn<QByteArray>("frame");
        // The rows use the window's real token, so that in most of them the one flaw named by the
        // row is the only reason for refusal.
        const QByteArray right = token();
        QByteArray upper = right;
        // Changes only the case of the hex letters, so the row passes only if the token comparison
        // is case-sensitive.
        upper.replace('a', 'A').replace('b', 'B').replace('c', 'C').replace('d', 'D').replace('e', 'E').replace('f', 'F');
        QTest::newRow("empty line") << QByteArray("\n");
        QTest::newRow("empty object") << QByteArray("{}\n");
        QTest::newRow("array") << QByteArray("[]\n");
        QTest::newRow("null") << QByteArray("null\n");
        QTest::newRow("no token") << marking("") + '\n';
        QTest::newRow("wrong token") << marking(",\"token\":\"{00000000-0000-0000-0000-000000000000}\"") + '\n';
        QTest::newRow("token as number") << marking(",\"token\":76") + '\n';
        QTest::newRow("token as array") << marking(",\"token\":[\"" + right + "\"]") + '\n';
        QTest::newRow("token as object") << marking(",\"token\":{\"token\":\"" + right + "\"}") + '\n';
        QTest::newRow("token in other case") << marking(",\"token\":\"" + upper + "\"") + '\n';
        // The token has 76 characters, so this one lacks just the last; the next row adds one. A
        // comparison of a mere prefix would let one of them through.
        QTest::newRow("token cut short") << marking(",\"token\":\"" + right.left(75) + "\"") + '\n';
        QTest::newRow("token one longer") << marking(",\"token\":\"" + right + "}\"") + '\n';
        QTest::newRow("empty token") << marking(",\"token\":\"\"") + '\n';
        // chopped(1) removes the closing brace, leaving a correct token inside an unfinished
        // object.
        QTest::newRow("unterminated") << marking(",\"token\":\"" + right + "\"").chopped(1) + '\n';
        QTest::newRow("token then garbage") << marking(",\"token\":\"" + right + "\"") + "garbage\n";
        QTest::newRow("request in an array") << "[" + marking(",\"token\":\"" + right + "\"") + "]\n";
        // Position 5 lies just after the key "op" and before its colon. The array keeps its length
        // across the zero byte, so everything behind it is sent too.
        QTest::newRow("nul inside") << marking(",\"token\":\"" + right + "\"").insert(5, '\0') + '\n';
        QTest::newRow("invalid utf-8") << marking(",\"token\":\"" + right + "\xff\xfe\"") + '\n';
        // Deep enough that a parser recursing without a limit could exhaust the stack; the frame
        // must be refused like the others.
        QTest::newRow("deep nesting") << QByteArray(100000, '[') + '\n';
        QTest::newRow("huge number") << marking(",\"token\":1e99999") + '\n';
    }

    void malformedFramesNeverReachAnOperation()
    {
        QFETCH(QByteArray, frame);
        // The expected bytes are the same for each row, so the answer does not reveal whether the
        // JSON or the token was at fault.
        QCOMPARE(exchange(frame), refusal);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    void randomFramesAreRefusedAndTheServerLivesOn()
    {
        // The seed is printed on failure, so that the same frames can be produced again.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int round = 0; round < 150; ++round) {
            // bounded(300) gives 0 to 299, so an empty frame can occur as well.
            QByteArray frame(random.bounded(300), Qt::Uninitialized);
            for (char &byte : frame)
                byte = char(random.bounded(256));
            // A newline among the random bytes would end the line early, and only the part before
            // it would be tested.
            frame.replace('\n', ' ');
            const QByteArray answer = exchange(frame + '\n');
            QVERIFY2(answer == refusal, qPrintable(QStringLiteral("seed %1 round %2: %3")
                                                         .arg(seed).arg(round).arg(QString::fromLatin1(answer))));
        }
        QCOMPARE(exchange("{\"op\":\"version\",\"token\":\"" + token() + "\"}\n"),
                 QByteArray("{\"ok\":true,\"result\":{\"version\":\"0.6.0\"}}\n"));
    }

    void aRequestSplitAcrossWritesIsAnsweredOnceItsLineEnds()
    {
        const QByteArray request = "{\"op\":\"version\",\"token\":\"" + token() + "\"}\n";
        // Cuts after 1, 10, 19 and so on, always before the end, so the newline is in the second
        // part each time.
        for (qsizetype cut = 1; cut < request.size(); cut += 9) {
            ApiClient client(window->apiName());
            QVERIFY(client.connected());
            client.write(request.left(cut));
            // Runs the event loop that the server in this process needs to read the first part,
            // and leaves time for a premature answer to show.
            QTest::qWait(15);
            QVERIFY2(client.socket.state() == QLocalSocket::ConnectedState, qPrintable(QString::number(cut)));
            QCOMPARE(client.socket.bytesAvailable(), 0);
            client.write(request.mid(cut));
            QVERIFY(client.closedByServer());
            QCOMPARE(client.reply().value("result").toObject().value("version").toString(), QStringLiteral("0.6.0"));
        }
    }

    void onlyTheFirstOfTwoLinesIsAnswered()
    {
        const QByteArray first = "{\"op\":\"version\",\"token\":\"" + token() + "\"}\n";
        const QByteArray second = marking(",\"token\":\"" + token() + "\"") + '\n';
        QCOMPARE(exchange(first + second), QByteArray("{\"ok\":true,\"result\":{\"version\":\"0.6.0\"}}\n"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    void aLineOfExactlyTheLimitIsAnswered()
    {
        const QByteArray head = "{\"op\":\"version\",\"pad\":\"";
        const QByteArray tail = "\",\"token\":\"" + token() + "\"}\n";
        // The padding fills what head and tail leave: 4194304 - 23 - 90 = 4194191 characters, with
        // the 76 of the token counted in the tail.
        const QByteArray request = head + QByteArray(limit - head.size() - tail.size(), 'x') + tail;
        QCOMPARE(request.size(), limit);
        QCOMPARE(exchange(request), QByteArray("{\"ok\":true,\"result\":{\"version\":\"0.6.0\"}}\n"));
    }

    void oneByteMoreClosesWithoutAReply()
    {
        const QByteArray head = "{\"op\":\"version\",\"pad\":\"";
        const QByteArray tail = "\",\"token\":\"" + token() + "\"}\n";
        const QByteArray request = head + QByteArray(limit + 1 - head.size() - tail.size(), 'x') + tail;
        // The newline is the one byte too many here. The second frame has no newline at all, so
        // the server must close on size alone, without waiting for a line end.
        QCOMPARE(exchange(request), QByteArray());
        QCOMPARE(exchange(QByteArray(limit + 1, 'x')), QByteArray());
    }

    void aHugeFrameIsDroppedWithoutBeingReadWhole()
    {
        constexpr qsizetype sent = 64 * 1024 * 1024;
        ApiClient client(window->apiName());
        QVERIFY(client.connected());
        client.socket.write(QByteArray(sent, 'x'));
        // The smallest backlog seen while connected. It is sampled only then, since a closed
        // socket no longer holds its unsent bytes; more than 32 MiB of the 64 must remain.
        qint64 leastPending = sent;
        QElapsedTimer waited;
        waited.start();
        while (client.socket.state() == QLocalSocket::ConnectedState && waited.elapsed() < 20000) {
            leastPending = qMin(leastPending, client.socket.bytesToWrite());
            QTest::qWait(2);
        }
        QCOMPARE(client.socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(client.socket.readAll(), QByteArray());
        // Most of the frame was never taken off the socket.
        QVERIFY2(leastPending > sent / 2, qPrintable(QString::number(leastPending)));
        // A fresh connection shows that dropping the huge frame did not harm the server.
        QCOMPARE(exchange("{\"op\":\"version\",\"token\":\"" + token() + "\"}\n"),
                 QByteArray("{\"ok\":true,\"result\":{\"version\":\"0.6.0\"}}\n"));
    }
};

QTEST_MAIN(TstApiServer)
#include "tst_api_server.moc"
