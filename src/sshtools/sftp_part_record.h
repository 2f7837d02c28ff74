#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A ".part" file is resumed only when this program wrote it: beside it lies a record
// of the source's size and time, so somebody else's "name.part" is never appended to.
QString sftpPartRecordPath(const QString &part);
QByteArray sftpPartRecord(qint64 sourceSize, const QDateTime &sourceTime);
bool sftpPartRecordMatches(const QByteArray &record, qint64 sourceSize, const QDateTime &sourceTime);
