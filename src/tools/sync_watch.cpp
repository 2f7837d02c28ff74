/*
 * Names the sync folder, stamps its file so that a change can be noticed, and words the trust
 * question for held items. ToolsController keeps the stamp from its last merge; its poll starts a
 * quiet sync when the stamp differs or too much time has passed.
 */
#include "tools/sync_watch.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

QString syncFolderOf(const QJsonObject &globals)
{
    // Trimming makes a folder of blanks count as no folder, which switches sync off.
    return globals.value("syncFolder").toString().trimmed();
}

QString syncFileStamp(const QString &folder)
{
    const QFileInfo file(QDir(folder).filePath(QStringLiteral("corvaso-sync.json")));
    // A missing file gives an empty stamp, as before the first sync, so only the elapsed time
    // brings a merge then.
    if (!file.exists())
        return QString();
    // The size also catches a rewrite that leaves the modification time as it was.
    return file.lastModified().toString(Qt::ISODateWithMs) + QString::number(file.size());
}

QString syncQuestion(const QList<SyncHeld> &held, bool followUp)
{
    QStringList lines;
    QStringList own;
    QStringList replaced;
    for (const SyncHeld &item : held) {
        // What arrives is said apart from what this computer already held and would do with it.
        QStringList arriving;
        for (const QString &line : item.programs)
            (item.own.contains(line) ? own : arriving) << line;
        // With programs A and B and own B, A is listed here and B further down; if both are own,
        // the label stands in, so the item is still named.
        lines << (arriving.isEmpty() ? QStringList{item.label} : arriving);
        replaced << item.replaced;
    }
    // Each capability once, and the count is what is listed.
    lines.removeDuplicates();
    own.removeDuplicates();
    replaced.removeDuplicates();
    QString text = followUp ? QStringLiteral("While you were asked, the sync folder brought more: %1 item(s) that run "
                                             "programs on this computer or type text into its tabs, forward its ports, "
                                             "SSH agent, X display or Kerberos credentials, send secrets to a host, "
                                             "change which credential a session uses or switch off safeguards:\n• ")
                            : QStringLiteral("The sync folder brings %1 item(s) that run programs on this computer or "
                                             "type text into its tabs, forward its ports, SSH agent, X display or "
                                             "Kerberos credentials, send secrets to a host, change which credential "
                                             "a session uses or switch off safeguards:\n• ");
    // The count is filled in before the items are appended, so a "%1" inside an item stays as
    // written.
    text = text.arg(lines.size()) + lines.join(QStringLiteral("\n• "));
    if (!own.isEmpty())
        text += QStringLiteral("\n\nWith them, these settings this computer already has would do so too:\n• ")
            + own.join(QStringLiteral("\n• "));
    if (!replaced.isEmpty())
        text += QStringLiteral("\n\nA Yes replaces or removes these settings of this computer:\n• ")
            + replaced.join(QStringLiteral("\n• "));
    return text
        + QStringLiteral("\n\nApply them? Until you answer Yes, your own settings for these items stay as they "
                         "are; everything else of the sync is applied. Answer Yes only if you trust everyone who "
                         "can write to the sync folder.");
}
