/*
 * Writes and checks the one-line record that ties a part to its source; matching rebuilds the line
 * and compares bytes, and an invalid source time never matches.
 */
#include "sshtools/sftp_part_record.h"

QString sftpPartRecordPath(const QString &part)
{
    return part + QStringLiteral(".source");
}

QByteArray sftpPartRecord(qint64 sourceSize, const QDateTime &sourceTime)
{
    return "corvaso-part " + QByteArray::number(sourceSize) + ' ' + QByteArray::number(sourceTime.toSecsSinceEpoch())
        + '\n';
}

bool sftpPartRecordMatches(const QByteArray &record, qint64 sourceSize, const QDateTime &sourceTime)
{
    return sourceTime.isValid() && record == sftpPartRecord(sourceSize, sourceTime);
}
