#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The OpenSSH client's private diagnostics log of one "SSH2" run ("-v -E"). The client
// talks to the user in the terminal; this log is how the tab learns that the login
// succeeded, and why a failed run ended. It lives in a fresh owner-only folder under
// the profile's "ssh" folder and goes away with that folder.
class SshTraceFile {
public:
    // Forgets the previous run (its folder goes), then makes "ssh/trace-XXXXXX" with an
    // empty "ssh.log" (0600) under configDir.
    [[nodiscard]] bool create(const QString &configDir, QString &error);

    // The last n bytes of the log; empty when it cannot be read.
    QByteArray tail(qint64 n) const;
    // The reason read from the whole lines of the last 64 KiB of the log; empty when
    // it cannot be read.
    QString failureReason() const;

    // The last line that is neither debug output nor the note about a newly stored
    // host key, without control characters, at most 1200 characters, plus advice when
    // the server wanted a key it did not get.
    static QString failureReason(const QByteArray &bytes);
    // Whether the client logged a successful login.
    static bool authenticationSucceeded(const QByteArray &bytes);

    static constexpr qint64 reasonWindow = 65536;
    static constexpr qsizetype reasonLimit = 1200;

    std::unique_ptr<QTemporaryDir> folder;  // none until create succeeds
    QString path;                           // the log, empty until create succeeds
};
