#pragma once

// A private Secret Service for tests: its own D-Bus session (dbus-run-session)
// with gnome-keyring-daemon unlocked on a throwaway keyring in a temporary home,
// so `secret-tool` run by the test process never touches the user's own wallet.
// The test process's DBUS_SESSION_BUS_ADDRESS points at it until stop().

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

class SecretServiceFixture {
public:
    ~SecretServiceFixture() { stop(); }

    // The first program the fixture needs that is not on PATH; empty when all are there.
    static QString missingProgram()
    {
        for (const char *name : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(name)).isEmpty())
                return QLatin1String(name);
        }
        return QString();
    }

    bool start()
    {
        if (const QString missing = missingProgram(); !missing.isEmpty())
            return fail(missing + QStringLiteral(" is not installed"));
        if (!home.isValid())
            return fail(QStringLiteral("no temporary folder: ") + home.errorString());
        const QString runtime = home.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        session.setProcessEnvironment(environment);
        session.setProcessChannelMode(QProcess::SeparateChannels);
        // The keyring password arrives on standard input; the session lives until
        // that input is closed, which ends `cat` and with it the bus and the daemon.
        session.start(QStringLiteral("dbus-run-session"),
                      {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("IFS= read -r password; echo \"$DBUS_SESSION_BUS_ADDRESS\"; "
                                      "printf %s \"$password\" | gnome-keyring-daemon --unlock "
                                      "--components=secrets >/dev/null || exit 1; "
                                      "echo ready; exec cat >/dev/null")});
        if (!session.waitForStarted(5000))
            return fail(QStringLiteral("dbus-run-session did not start: ") + session.errorString());
        session.write("test-keyring-password\n");

        QByteArray lines;
        QDeadlineTimer deadline(20000);
        for (;;) {
            lines += session.readAllStandardOutput();
            if (lines.contains("\nready\n"))
                break;
            if (session.state() == QProcess::NotRunning || deadline.hasExpired())
                return fail(QStringLiteral("gnome-keyring-daemon did not come up: ")
                            + QString::fromLocal8Bit(session.readAllStandardError()).trimmed());
            session.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        const QByteArray address = lines.left(lines.indexOf('\n')).trimmed();
        if (address.isEmpty())
            return fail(QStringLiteral("dbus-run-session gave no bus address"));
        hadBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        running = true;
        return true;
    }

    void stop()
    {
        if (running) {
            if (hadBus)
                qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
            else
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            running = false;
        }
        if (session.state() != QProcess::NotRunning) {
            session.closeWriteChannel();
            if (!session.waitForFinished(10000)) {
                session.kill();
                session.waitForFinished(5000);
            }
        }
    }

    QString lastError() const { return error; }

private:
    bool fail(const QString &text)
    {
        error = text;
        stop();
        return false;
    }

    QTemporaryDir home;
    QProcess session;
    QString error;
    QByteArray savedBus;
    bool hadBus = false;
    bool running = false;
};
