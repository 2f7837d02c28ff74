#pragma once
// What a started program inherits from this one. The probe ignores one signal, blocks
// another and holds a descriptor without close-on-exec, as a careless parent or a
// launching shell would; two small programs then report what the child sees.
#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

struct ChildProbe {
    QTemporaryDir dir;
    QString leakedPath = dir.filePath(QStringLiteral("must-not-reach-the-child"));
    int leaked = ::open(QFile::encodeName(leakedPath).constData(), O_CREAT | O_RDWR, 0600);
    struct sigaction oldUsr1 {};
    sigset_t oldMask;

    ChildProbe()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGUSR1, &ignore, &oldUsr1);
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &usr2, &oldMask);
    }
    ~ChildProbe()
    {
        ::close(leaked);
        ::sigaction(SIGUSR1, &oldUsr1, nullptr);
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    }

    static QStringList statusProgram() { return {"/bin/cat", "/proc/self/status"}; }
    static QStringList descriptorProgram() { return {"/bin/ls", "-l", "/proc/self/fd/"}; }

    // Signals 32 and 33 belong to the C library's threads; its posix_spawn leaves them
    // ignored on purpose, and no program can use them.
    static constexpr quint64 libraryOwn = (quint64(1) << 31) | (quint64(1) << 32);

    // Empty when both reports show a clean start; otherwise what leaked.
    QString problems(const QByteArray &status, const QByteArray &descriptors) const
    {
        QStringList found;
        for (const char *field : {"SigBlk", "SigIgn"}) {
            const QRegularExpression line(QStringLiteral("%1:\\s*([0-9a-f]+)").arg(field));
            const auto match = line.match(QString::fromLatin1(status));
            if (!match.hasMatch())
                found << QStringLiteral("no %1 line in: %2").arg(field, QString::fromLatin1(status));
            else if (const quint64 mask = match.captured(1).toULongLong(nullptr, 16) & ~libraryOwn; mask)
                found << QStringLiteral("%1 is %2").arg(field, match.captured(1));
        }
        if (descriptors.contains(QFile::encodeName(leakedPath)))
            found << QStringLiteral("the descriptor reached the child: ") + QString::fromLocal8Bit(descriptors);
        if (!descriptors.contains("/proc/"))
            found << QStringLiteral("no descriptor list: ") + QString::fromLocal8Bit(descriptors);
        return found.join('\n');
    }

    // The parent's own mask is back as it was: SIGUSR2 still blocked, nothing more.
    static bool parentMaskKept()
    {
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        return sigismember(&now, SIGUSR2) && !sigismember(&now, SIGHUP) && !sigismember(&now, SIGTERM);
    }
};
