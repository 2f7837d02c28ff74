// The TFTP server against the TFTP clients Debian ships: tftp-hpa, atftp and curl.
#include "transfer/tftp_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A client program run with the event loop turning, since the server answers from
// this thread. exitCode stays -1 when it did not start or did not end.
struct ClientRun {
    int exitCode = -1;
    QString output;

    // Turns a local event loop until the client finishes, reports an error or runs out of time,
    // whichever comes first. A blocking wait here would keep the server from answering the client
    // it is tested against.
    void run(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
    {
        QProcess process;
        // Error messages go into output as well, where the tests print them on a failure and
        // escapesAreRefused() searches them for the server's text.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // A program that cannot be started emits no finished(), so this signal is what ends the
        // loop in that case.
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        process.start(program, arguments);
        loop.exec();
        // Still running here means the time ran out. The process is killed and waited for before
        // QProcess goes out of scope, and exitCode keeps its -1.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
            output = program + " did not finish: " + QString::fromLocal8Bit(process.readAll());
            return;
        }
        output = QString::fromLocal8Bit(process.readAll());
        // A client that crashed takes neither branch: exitCode stays -1 and output holds what it
        // had printed.
        if (process.error() == QProcess::FailedToStart)
            output = program + " did not start: " + process.errorString();
        else if (process.exitStatus() == QProcess::NormalExit)
            exitCode = process.exitCode();
    }
};

QString url(quint16 port, const QString &name)
{
    return QStringLiteral("tftp://127.0.0.1:%1/%2").arg(port).arg(name);
}

// The arguments of one client for a get (remote → local) or put (local → remote).
QStringList clientArguments(const QString &client, bool put, quint16 port, const QString &remote,
                            const QString &local, int blockSize)
{
    // This client takes source first and destination second, so the two names swap places between
    // put and get. The block size is not passed on, which is why the test table pairs "tftp" with
    // 0.
    if (client == "tftp")
        return {"-4", "-m", "octet", "127.0.0.1", QString::number(port),
                "-c", put ? "put" : "get", put ? local : remote, put ? remote : local};
    // Here each name has its own option, so only the -p or -g flag differs between the two
    // directions. Host and port go last.
    if (client == "atftp") {
        QStringList arguments{put ? "-p" : "-g", "-r", remote, "-l", local};
        if (blockSize > 0)
            arguments << "--option" << QStringLiteral("blksize %1").arg(blockSize);
        return arguments << "127.0.0.1" << QString::number(port);
    }
    // Any other client name ends up here as curl. -sS hides the progress meter but keeps error
    // messages, so output stays readable.
    QStringList arguments{"-sS"};
    if (blockSize > 0)
        arguments << "--tftp-blksize" << QString::number(blockSize);
    if (put)
        return arguments << "-T" << local << url(port, remote);
    return arguments << "-o" << local << url(port, remote);
}

// Seeds the generator from the size, so a failing row sees the same bytes on the next run. For 511
// bytes the seed is 528.
QByteArray contentOfSize(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(quint32(size) + 17);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

} // namespace

// Runs real client programs against a server living in the same process. init() gives each data
// row its own folders and a new server. A test then writes its files, calls startServer() to learn
// the port, and uses runClient() or ClientRun directly, judging the result by exit code, output
// and the files left on disk.
class TftpClientsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString uploads;
    QString downloads;
    // The client's side of a transfer: files to send and files fetched.
    QString local;
    std::unique_ptr<TftpServer> server;
    // Filled in by startServer(). runClient() reads it, so the server has to be started first.
    quint16 port = 0;

    void requireClient(const QString &client)
    {
        if (QStandardPaths::findExecutable(client).isEmpty())
            QSKIP(qPrintable(client + " is not installed (scripts/install-deps.sh --tests)"));
    }

    // WriteOnly truncates, so an existing file is replaced. The file is closed on return, before a
    // client or the server opens it.
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // The marker text keeps a file that cannot be opened apart from an empty one, which matters
    // for the rows with size 0.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    ClientRun runClient(const QString &client, bool put, const QString &remote,
                        const QString &localPath, int blockSize = 0) const
    {
        ClientRun run;
        run.run(client, clientArguments(client, put, port, remote, localPath, blockSize));
        return run;
    }

    void startServer(bool overwrite = false)
    {
        QString error;
        const QJsonObject settings{{"tftpPort", 0},
                                   {"tftpUpload", uploads},
                                   {"tftpDownload", downloads},
                                   {"tftpOverwrite", overwrite},
                                   {"tftpRestrict", true}};
        QVERIFY2(server->start(settings, {"127.0.0.1"}, error), qPrintable(error));
        port = server->socket.localPort();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir.isValid());
        // The folder name joins test function and row, for example
        // "clientsGetAndPutFiles-tftp-blksize-0,-511-bytes". Without the row part, stored.bin from
        // one row would be in the way of the next upload.
        const QString name = QString::fromLatin1(QTest::currentTestFunction()) + "-"
            + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString base = dir.filePath(name);
        uploads = base + "/uploads";
        downloads = base + "/downloads";
        local = base + "/local";
        for (const QString &folder : {uploads, downloads, local})
            QVERIFY(QDir().mkpath(folder));
        server = std::make_unique<TftpServer>();
    }

    void cleanup() { server.reset(); }

    void clientsGetAndPutFiles_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<int>("blockSize");  // 0: no "blksize" option
        QTest::addColumn<int>("size");
        // The sizes cover an empty file, one short block, one full 512-byte block that needs an
        // empty block after it, and a long transfer. At 512 bytes the last one takes 6144 full
        // blocks and one of 100 bytes.
        const QList<int> sizes{0, 511, 512, 3 * 1024 * 1024 + 100};
        const QList<QPair<QString, int>> clients{
            {"tftp", 0}, {"atftp", 0}, {"atftp", 1428}, {"curl", 0}, {"curl", 8192}};
        for (const auto &[client, blockSize] : clients) {
            for (int size : sizes) {
                QTest::addRow("%s blksize %d, %d bytes", qPrintable(client), blockSize, size)
                    << client << blockSize << size;
            }
        }
        // None of the non-zero sizes above is a multiple of 1428 or 8192. This row fills four
        // blocks of 1024 exactly, so an empty fifth block has to end the transfer.
        QTest::addRow("curl blksize 1024, exact multiple") << "curl" << 1024 << 4096;
    }

    void clientsGetAndPutFiles()
    {
        QFETCH(QString, client);
        QFETCH(int, blockSize);
        QFETCH(int, size);
        requireClient(client);
        startServer();
        const QByteArray content = contentOfSize(size);
        writeFile(downloads + "/served.bin", content);
        writeFile(local + "/outgoing.bin", content);

        const ClientRun get = runClient(client, false, "served.bin", local + "/fetched.bin", blockSize);
        QVERIFY2(get.exitCode == 0, qPrintable(get.output));
        QCOMPARE(readFile(local + "/fetched.bin"), content);

        const ClientRun put = runClient(client, true, "stored.bin", local + "/outgoing.bin", blockSize);
        QVERIFY2(put.exitCode == 0, qPrintable(put.output));
        QCOMPARE(readFile(uploads + "/stored.bin"), content);
        // The upload must leave the stored file as the one visible file in the folder, with no
        // extra file beside it.
        QCOMPARE(QDir(uploads).entryList(QDir::Files), QStringList{"stored.bin"});
    }

    void escapesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../secret";
        QTest::newRow("absolute") << "/etc/passwd";
        // The name "link" exists in both roots, so the same row tests the get and the put.
        QTest::newRow("symlink out of the root") << "link";
        QTest::newRow("nested parent") << "a/../../secret";
    }

    void escapesAreRefused()
    {
        QFETCH(QString, name);
        requireClient("tftp");
        // The file lies next to uploads and downloads, so "../secret" would reach it from either
        // root.
        writeFile(downloads + "/../secret", "secret");
        QVERIFY(QFile::link(downloads + "/../secret", downloads + "/link"));
        // The target does not exist yet. A put that followed this link would create it, which the
        // check on "written" below would notice.
        QVERIFY(QFile::link(uploads + "/../written", uploads + "/link"));
        startServer();
        const ClientRun get = runClient("tftp", false, name, local + "/got");
        // The server's own error text is checked, so a client that failed for some other reason
        // does not pass. The client may leave a local file behind; it just must not hold the
        // secret.
        QVERIFY2(get.output.contains("Path outside transfer root or invalid file"), qPrintable(get.output));
        QVERIFY(readFile(local + "/got") != "secret");

        writeFile(local + "/evil", "evil");
        const ClientRun put = runClient("tftp", true, name, local + "/evil");
        QVERIFY2(put.output.contains("Path outside transfer root or invalid file"), qPrintable(put.output));
        QCOMPARE(readFile(downloads + "/../secret"), QByteArray("secret"));
        QVERIFY(!QFile::exists(uploads + "/../written"));
        // QDir::System is needed to list a symlink whose target is missing. The link must still be
        // there and nothing may have joined it.
        QCOMPARE(QDir(uploads).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"link"});
    }

    void putOverAnExistingFileNeedsOverwrite_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("atftp refused") << "atftp" << false;
        QTest::newRow("curl refused") << "curl" << false;
        QTest::newRow("curl allowed") << "curl" << true;
    }

    void putOverAnExistingFileNeedsOverwrite()
    {
        QFETCH(QString, client);
        QFETCH(bool, overwrite);
        requireClient(client);
        writeFile(uploads + "/running-config", "old config");
        writeFile(local + "/new-config", "new config");
        startServer(overwrite);
        const ClientRun put = runClient(client, true, "running-config", local + "/new-config");
        if (overwrite) {
            QVERIFY2(put.exitCode == 0, qPrintable(put.output));
            QCOMPARE(readFile(uploads + "/running-config"), QByteArray("new config"));
        } else {
            // Greater than zero rather than non-zero: -1 means the client did not start or finish,
            // which is no proof of a refusal.
            QVERIFY2(put.exitCode > 0, qPrintable(put.output));
            QCOMPARE(readFile(uploads + "/running-config"), QByteArray("old config"));
        }
        QCOMPARE(QDir(uploads).entryList(QDir::Files), QStringList{"running-config"});
    }

    void aClientOnAnotherAddressIsRefused()
    {
        requireClient("curl");
        writeFile(downloads + "/served.bin", "data");
        startServer();
        ClientRun refused;
        refused.run("curl", {"-sS", "--interface", "127.0.0.2", "-o", local + "/got", url(port, "served.bin")});
        // curl shows no server text for TFTP errors, only its exit code: 69 is the
        // access violation, ERROR 2.
        QVERIFY2(refused.exitCode == 69, qPrintable(refused.output));
        QVERIFY(!QFile::exists(local + "/got"));
        // The same server and file with the listed address must work, which shows that the address
        // alone caused the refusal above.
        ClientRun admitted;
        admitted.run("curl", {"-sS", "--interface", "127.0.0.1", "-o", local + "/got", url(port, "served.bin")});
        QVERIFY2(admitted.exitCode == 0, qPrintable(admitted.output));
        QCOMPARE(readFile(local + "/got"), QByteArray("data"));
    }
};

// Creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TftpClientsTest)
#include "tst_tftp_clients.moc"
