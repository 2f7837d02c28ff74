#pragma once

// The SFTP browser tests' peer: sshd on 127.0.0.1 whose files are this machine's, so
// every transfer is checked on both sides, byte for byte.

#include "ssh_login_fixture.h"

#include "sshtools/sftp_browser.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QtTest>

inline QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), int(size / 4));
    for (qint64 index = size / 4 * 4; index < size; ++index)
        bytes[index] = char(index);
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A session record that logs in to `sshd` as the user running the test, with its key.
inline QJsonObject keySession(SshdServer &sshd, const QString &knownHosts, const QByteArray &trustLine)
{
    writeFile(knownHosts, trustLine);
    return {{"protocol", "SSH2"},
            {"host", sshd.host()},
            {"port", sshd.port()},
            {"username", SshdServer::userName()},
            {"auth", "publickey"},
            {"keyFile", sshd.userKey()},
            {"knownHostsFile", knownHosts}};
}

// A window opened on a session, closed (and so deleted) when the test ends.
struct OpenBrowser {
    QPointer<SftpBrowser> window;
    OpenBrowser(const QJsonObject &session, const QString &profile, const SftpLimits &limits = {})
        : window(new SftpBrowser(session, profile, nullptr, limits))
    {
        window->show();
    }
    ~OpenBrowser()
    {
        if (window)
            window->close();
        QCoreApplication::processEvents();
    }
    SftpBrowser *operator->() const { return window.data(); }
};

#define WAIT_IDLE(browser) QTRY_VERIFY_WITH_TIMEOUT(!(browser)->isBusy(), 60000)
