#include "tools/sync_watch.h"

#include "window/trust_question.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

QString syncFolderOf(const QJsonObject &globals)
{
    return globals.value("syncFolder").toString().trimmed();
}

QString syncFileStamp(const QString &folder)
{
    const QFileInfo file(QDir(folder).filePath(QStringLiteral("corvaso-sync.json")));
    if (!file.exists())
        return QString();
    return file.lastModified().toString(Qt::ISODateWithMs) + QString::number(file.size());
}

bool syncAllowPrograms(QWidget *parent, const QList<SyncHeld> &held)
{
    QStringList lines;
    for (const SyncHeld &item : held)
        lines << item.programs;
    // Each capability once, and the count is what is listed.
    lines.removeDuplicates();
    const QString text = QStringLiteral("The sync folder brings %1 item(s) that run programs on this computer or "
                                            "type text into its tabs, forward its ports, SSH agent, X display or "
                                            "Kerberos credentials, send secrets to a host, change which credential "
                                            "a session uses or switch off safeguards:\n• ")
                             .arg(lines.size())
        + lines.join(QStringLiteral("\n• "))
        + QStringLiteral("\n\nApply them? Until you answer Yes, your own settings for these items stay as they "
                         "are; everything else of the sync is applied. Answer Yes only if you trust everyone who "
                         "can write to the sync folder.");
    return trustQuestion(parent, QStringLiteral("Sync"), text);
}
