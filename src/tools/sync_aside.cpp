#include "tools/sync_aside.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QThreadPool>

#include <memory>

bool syncIsLarge(const Config &config, const QString &folder)
{
    // A few hundred records or a sync file past this size take the gate and the merge
    // well over a tenth of a second.
    constexpr qsizetype records = 400;
    constexpr qint64 fileBytes = 128 * 1024;
    qsizetype held = 0;
    for (const char *list : {"sessions", "credentials", "commands"})
        held += config.root.value(QLatin1String(list)).toArray().size();
    return held > records
        || QFileInfo(QDir(folder).filePath(QStringLiteral("corvaso-sync.json"))).size() > fileBytes;
}

void runSyncAside(const Config &config, const QString &folder, qint64 nowMs, const QStringList &trusted,
                  QObject *context, std::function<void(SyncAside &)> done)
{
    auto job = std::make_shared<SyncAside>(SyncAside{config.root, config, SyncResult()});
    const QPointer<QObject> owner(context);
    QThreadPool::globalInstance()->start([job, folder, nowMs, trusted, owner, done = std::move(done)] {
        job->result = Sync::run(job->merged, folder, nowMs, trusted);
        // Handed to the application object, which outlives any window: the owner may go
        // meanwhile. At the program's end there is none, and nobody to tell.
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [job, owner, done] {
                if (owner)
                    done(*job);
            },
            Qt::QueuedConnection);
    });
}
