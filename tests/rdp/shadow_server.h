/*
 * Brings up a password-protected RDP server in dependent stages: an Xvfb display painted by
 * xsetroot, a SAM file with the user's password hash, then the server process that shares the
 * display and reads the file. start() runs every stage, while startServer() repeats only the last,
 * so a test can kill the server and get it back on the same port with the display untouched. The
 * SAM file, the log and the server's certificate share one temporary folder. Steps that fail
 * return false and leave the reason in lastError().
 */
#pragma once

// FreeRDP's shadow server on a free 127.0.0.1 port, sharing its own Xvfb display whose
// root window has a known colour. The display runs with -noreset: a reset after xsetroot
// leaves would refuse the server its display. One user with a known password may log in (NLA).

#include "../common/free_display.h"
#include "rdp_peer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

class ShadowServer {
public:
    static constexpr const char *user = "tester";
    static constexpr const char *password = "secret-Pass1";
    // The same colour as the "#3366cc" given to xsetroot; the two must change together. The alpha
    // bits are zero, so a pixel has to be masked with 0xffffff before it is compared with this.
    static constexpr QRgb rootColour = 0x3366cc;
    static constexpr int width = 800;
    static constexpr int height = 600;

    ~ShadowServer() { stop(); }

    // Gives the first program not found in PATH; an empty result means that all four are there.
    static QString missingProgram()
    {
        for (const char *tool : {"Xvfb", "xsetroot", "freerdp-shadow-cli3", "winpr-hash3"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QLatin1String(tool);
        }
        return {};
    }

    bool start()
    {
        if (!dir.isValid())
            return fail(QStringLiteral("No temporary folder: ") + dir.errorString());
        // The display has to be up first, because run() passes its name on in DISPLAY. Both
        // helpers set the error text themselves, so a plain false is enough here.
        if (!startDisplay() || !run(QStringLiteral("xsetroot"), {QStringLiteral("-display"), display,
                                                                  QStringLiteral("-solid"), QStringLiteral("#3366cc")}))
            return false;
        QProcess hash;
        hash.start(QStringLiteral("winpr-hash3"), {QStringLiteral("-u"), QLatin1String(user), QStringLiteral("-p"),
                                                   QLatin1String(password), QStringLiteral("-f"), QStringLiteral("sam")});
        if (!hash.waitForFinished(10000) || hash.exitCode() != 0)
            return fail(QStringLiteral("winpr-hash3 failed"));
        QFile sam(dir.filePath(QStringLiteral("sam")));
        if (!sam.open(QIODevice::WriteOnly) || sam.write(hash.readAllStandardOutput()) < 0)
            return fail(QStringLiteral("Cannot write the SAM file"));
        // Closing flushes the buffered bytes; the server is another process and would otherwise
        // find an incomplete file.
        sam.close();
        return startServer();
    }

    // Starts the server again on the same port and display, after kill().
    bool startServer()
    {
        // Chosen once and then kept, so sessions and trust lines that name the port still fit
        // after a restart.
        if (port == 0)
            port = rdpPeerFreePort();
        server = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The server puts its key and certificate below HOME, so this makes them land where
        // certificatePath() looks and not in the home folder of whoever runs the tests.
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("WLOG_LEVEL"));
        server->setProcessEnvironment(env);
        server->setProcessChannelMode(QProcess::MergedChannels);
        server->setStandardOutputFile(dir.filePath(QStringLiteral("shadow.log")));
        server->start(QStringLiteral("freerdp-shadow-cli3"),
                      {QStringLiteral("/port:%1").arg(port), QStringLiteral("/bind-address:127.0.0.1"),
                       QStringLiteral("/sam-file:") + dir.filePath(QStringLiteral("sam"))});
        if (!server->waitForStarted(5000))
            return fail(QStringLiteral("freerdp-shadow-cli3 did not start"));
        // A first start makes the server's key, which takes over a minute beside busy loops.
        const QDeadlineTimer deadline(90000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            // An open port alone is not enough: fingerprint() reads the certificate file, so that
            // must exist too.
            if (probe.waitForConnected(500) && QFile::exists(certificatePath()))
                return true;
            // A server that has already exited ends the wait at once instead of using up the 90
            // seconds.
            if (server->state() == QProcess::NotRunning)
                return fail(QStringLiteral("freerdp-shadow-cli3 exited: ") + log());
            QTest::qWait(100);
        }
        return fail(QStringLiteral("freerdp-shadow-cli3 does not accept connections: ") + log());
    }

    // A server that made itself a new certificate, on the same port and display.
    bool renewCertificate()
    {
        kill();
        const QDir folder(QFileInfo(certificatePath()).path());
        // The files next to the certificate go as well, so the server finds no old pair to load.
        // startServer() then waits until a new certificate appears.
        for (const QString &name : folder.entryList(QDir::Files))
            QFile::remove(folder.filePath(name));
        return startServer();
    }

    // Does nothing without a server, so it may be called twice. Port, display and SAM file stay,
    // which is what lets startServer() follow.
    void kill()
    {
        if (!server)
            return;
        server->kill();
        server->waitForFinished(5000);
        server.reset();
    }

    // The server goes before the display it shares. The destructor calls this again after an
    // explicit stop(), which then finds nothing left to do.
    void stop()
    {
        kill();
        if (xvfb) {
            stopXvfb(*xvfb);
            xvfb.reset();
        }
    }

    // The server's certificate as the client sees it: SHA-256, lower-case hex, ":" between bytes.
    QString fingerprint() const { return rdpPeerFingerprint(certificatePath()); }

    // Replaces the whole trust file, so a line for an earlier certificate is gone. False if the
    // certificate cannot be read, as its fingerprint is then empty.
    bool trustIn(const QString &profileDir) const { return rdpPeerTrust(profileDir, port, fingerprint()); }

    // Runs a program against the shadowed display; the exit status must be 0.
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        return rdpPeerRun(env, program, arguments, output, error);
    }

    // A program that runs on the shadowed display until stop().
    QProcess *launch(const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        children.push_back(std::move(process));
        // The pointer stays valid when the list grows, since only the owning pointers move;
        // stopChildren() ends its life.
        return children.back().get();
    }

    void stopChildren()
    {
        for (auto &child : children) {
            child->kill();
            child->waitForFinished(5000);
        }
        children.clear();
    }

    QString lastError() const { return error; }
    QString path(const QString &name) const { return dir.filePath(name); }
    int port = 0;
    QString display;

private:
    bool startDisplay()
    {
        xvfb = std::make_unique<QProcess>();
        // The first number to try depends on the process id, so test programs running side by side
        // tend to start apart: id 1234 gives 90 + 34 = 124.
        display = startXvfbOnAFreeDisplay(*xvfb, 90 + int(::getpid() % 400),
                                          {QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp"), QStringLiteral("-noreset")});
        return !display.isEmpty() || fail(QStringLiteral("No Xvfb display could be started"));
    }

    QString certificatePath() const { return dir.filePath(QStringLiteral(".config/freerdp/shadow/shadow.crt")); }
    QString log() const
    {
        QFile file(dir.filePath(QStringLiteral("shadow.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(600)) : QString();
    }
    bool fail(const QString &text)
    {
        error = text;
        return false;
    }

    // Declared before the processes, so the folder is removed only after their objects are gone.
    QTemporaryDir dir;
    QString error;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> server;
    std::vector<std::unique_ptr<QProcess>> children;
};
