#pragma once

#include <QDateTime>
#include <QString>

class QFileInfo;

// Paths, sizes and modes as the SFTP browser shows and joins them.
QString humanSize(qint64 bytes);
QString sftpParent(const QString &path);
QString sftpJoin(const QString &folder, const QString &name);
QString sftpMode(int mode, bool folder);
int localMode(const QFileInfo &info);
// The last component of a remote name that is safe to create here; "" when none is.
QString safeLocalName(const QString &name);
// Whether a partial copy may be continued rather than started again.
bool sftpCanResume(qint64 partSize, const QDateTime &partTime, qint64 sourceSize, const QDateTime &sourceTime);
// A name typed for a new or renamed local entry; "" with `error` set when it would reach
// outside its folder or holds control characters.
QString sftpCheckedLocalName(const QString &typed, QString &error);
