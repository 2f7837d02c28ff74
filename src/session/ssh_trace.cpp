/*
 * Gives each run a fresh folder with an empty log, then reads the end of that log to say why the
 * run failed. create() sets path and folder last, so after a failed call path is empty and tail()
 * returns nothing. The member failureReason() takes a bounded window from tail(), drops a cut
 * first line and hands the rest to the static overload, which picks the line to show.
 * authenticationSucceeded() works on the bytes it is passed and touches no state.
 */
#include "session/ssh_trace.h"

#include <QDir>
#include <QFile>

namespace {

bool isDiagnosticNoise(const QString &line)
{
    return line.startsWith(QLatin1String("debug1:")) || line.startsWith(QLatin1String("debug2:"))
        || line.startsWith(QLatin1String("debug3:"))
        || line.startsWith(QLatin1String("Warning: Permanently added"));
}

// Escape sequences or a carriage return in a remote banner must not reach the
// status line; tab and LF stay.
QString withoutControls(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u <= 0x08) || (u >= 0x0B && u <= 0x1F) || u == 0x7F)
            continue;
        kept.append(c);
    }
    return kept;
}

} // namespace

bool SshTraceFile::create(const QString &configDir, QString &error)
{
    path.clear();
    folder.reset();
    const QString sshFolder = configDir + QStringLiteral("/ssh");
    if (!QDir().mkpath(sshFolder)) {
        error = QStringLiteral("Could not create the SSH profile directory.");
        return false;
    }
    auto made = std::make_unique<QTemporaryDir>(sshFolder + QStringLiteral("/trace-XXXXXX"));
    if (!made->isValid()) {
        error = made->errorString();
        return false;
    }
    QFile log(made->filePath(QStringLiteral("ssh.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = log.errorString();
        return false;  // `made` goes, and the folder with it
    }
    log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    log.close();
    path = log.fileName();
    folder = std::move(made);
    return true;
}

QByteArray SshTraceFile::tail(qint64 n) const
{
    QFile log(path);
    if (path.isEmpty() || !log.open(QIODevice::ReadOnly))
        return {};
    log.seek(qMax<qint64>(0, log.size() - n));
    return log.read(n);
}

QString SshTraceFile::failureReason() const
{
    // The extra byte tells a longer log from one that just fits: a log of 65536 bytes stays whole,
    // while a longer one loses everything up to its window's first newline. If the extra byte is
    // itself that newline, the line after it is kept entire.
    QByteArray window = tail(reasonWindow + 1);
    // The window's first line is a fragment when the log is longer; a cut "debug1:"
    // line would otherwise pass for the reason.
    if (window.size() > reasonWindow) {
        const qsizetype newline = window.indexOf('\n');
        window.remove(0, newline < 0 ? window.size() : newline + 1);
    }
    return failureReason(window);
}

QString SshTraceFile::failureReason(const QByteArray &bytes)
{
    QString result;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !isDiagnosticNoise(trimmed))
            result = trimmed;
    }
    result = withoutControls(result);
    if (result.size() > reasonLimit)
        result.truncate(reasonLimit);
    // Tested after the cut, so the phrase must lie within the first 1200 characters; the advice is
    // then added on top and may take the result past that limit.
    if (result.contains(QLatin1String("Permission denied (publickey)"))) {
        result += QStringLiteral("\nThis server requires an authorised SSH key. Select a matching private "
                                 "key in Session properties → Connection → SSH2 → Private key / "
                                 "identity, or use a key available through your SSH agent.");
    }
    return result;
}

bool SshTraceFile::authenticationSucceeded(const QByteArray &bytes)
{
    qsizetype from = 0;
    // When the last byte is a newline, from reaches the size: indexOf gives -1, end becomes the
    // size, an empty line is checked, and from = size + 1 ends the loop.
    while (from <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line = QByteArrayView(bytes.constData() + from, end - from).trimmed();
        if (line.startsWith("Authenticated to ") || line.startsWith("debug1: Authentication succeeded ("))
            return true;
        from = end + 1;
    }
    return false;
}
