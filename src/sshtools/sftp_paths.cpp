/*
 * Stateless helpers that format sizes and modes, split and join remote paths at "/", and reduce
 * names to ones usable locally, giving an empty string when none is left.
 */
#include "sshtools/sftp_paths.h"

#include <QFileInfo>

QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = -1;
    // From 1024 up the loop runs at least once, so `unit` becomes a valid index: 1536 is divided
    // once and shows as 1.5 KB. It stops at TB, where only the number grows.
    while (unit < 3 && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QLatin1StringView(units[unit]);
}

// "/a/b/" gives "/a"; "/a", "/" and a name without a slash give "/".
QString sftpParent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash <= 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

QString sftpJoin(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString sftpMode(int mode, bool folder)
{
    static const char letters[] = "rwxrwxrwx";
    QString text(folder ? QStringLiteral("d") : QStringLiteral("-"));
    // Starts at the owner's read bit and moves down one bit a step: 0644 gives rw-r--r--.
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QChar::fromLatin1(letters[bit]) : u'-';
    return text;
}

int localMode(const QFileInfo &info)
{
    // The order must match the bits from 0400 down to 0001, as the loop pairs them by index.
    static const QFile::Permission flags[] = {
        QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner, QFile::ReadGroup, QFile::WriteGroup,
        QFile::ExeGroup,  QFile::ReadOther,  QFile::WriteOther, QFile::ExeOther};
    const QFile::Permissions permissions = info.permissions();
    int mode = 0;
    for (int bit = 0; bit < 9; ++bit) {
        if (permissions & flags[bit])
            mode |= 0400 >> bit;
    }
    return mode;
}

QString safeLocalName(const QString &name)
{
    QString part = name.mid(name.lastIndexOf(u'/') + 1);
    // Cuts at a backslash too, so "a\b.txt" becomes "b.txt".
    part = part.mid(part.lastIndexOf(u'\\') + 1).trimmed();
    if (part.isEmpty() || part == u"." || part == u".." || part.contains(QChar(0)))
        return QString();
    return part;
}

bool sftpCanResume(qint64 partSize, const QDateTime &partTime, qint64 sourceSize, const QDateTime &sourceTime)
{
    // A part older than its source may hold bytes of an earlier version. Equal sizes pass, which
    // leaves nothing to copy but the rename to do.
    return partTime.isValid() && sourceTime.isValid() && partSize > 0 && partSize <= sourceSize
        && partTime >= sourceTime;
}

QString sftpCheckedLocalName(const QString &typed, QString &error)
{
    const QString name = typed.trimmed();
    bool control = false;
    for (const QChar c : name)
        control = control || c.category() == QChar::Other_Control;
    // Checked before safeLocalName, which would quietly shorten "a/b" to "b".
    if (name.contains(u'/') || control) {
        error = QStringLiteral("A name cannot hold \"/\" or control characters: ") + name;
        return QString();
    }
    return safeLocalName(name);
}
