#include "window/window.h"

#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"

#include <QTreeWidget>

namespace {

// Each id once, in the order the selection names them; a folder stands for every
// session in it or below it ("Lab" takes "Lab/x" but not "Laboratory").
QStringList connectSelectedIds(const QList<QTreeWidgetItem *> &items, const QJsonArray &sessions)
{
    QStringList ids;
    auto add = [&ids](const QString &id) {
        if (!ids.contains(id))
            ids << id;
    };
    for (const QTreeWidgetItem *item : items) {
        const QString key = treeItemKey(item);
        if (!key.startsWith(treeFolderPrefix)) {
            add(key);
            continue;
        }
        const QString path = key.mid(treeFolderPrefix.size());
        for (const QJsonValue &value : sessions) {
            const QJsonObject session = value.toObject();
            const QString folder = session.value("folder").toString();
            if (treeInFolder(folder, path))
                add(session.value("id").toString());
        }
    }
    return ids;
}

} // namespace

void SessionManager::connectSelected()
{
    const Config &config = window.config;
    const QStringList ids = connectSelectedIds(window.sessionTree->selectedItems(), config.sessions());
    const QJsonObject global = config.globals();
    if (ids.size() <= global.value("warnConnections").toInt(20))
        return openSessions(ids);
    window.confirm(&window, QStringLiteral("Open ") + QString::number(ids.size()) + QStringLiteral(" connections?"),
                   [this, ids] { openSessions(ids); });
}

void SessionManager::openSessions(const QStringList &ids)
{
    // The sessions and settings as they are now: the question may have waited.
    const Config &config = window.config;
    const QJsonObject global = config.globals();

    // "Disconnect all…" raises the generation, so opens still waiting then do nothing.
    const int generation = window.openGeneration;
    const bool sequential = global.value("sequential").toBool(false);
    int delay = 0;
    for (const QString &id : ids) {
        const QJsonObject session = config.session(id);
        if (session.isEmpty())
            continue;
        if (!sequential) {
            window.open(session, true, nullptr);
            continue;
        }
        QTimer::singleShot(delay, &window, [this, id, generation] {
            // Found again when its turn comes: it may have changed or gone meanwhile.
            const QJsonObject now = window.config.session(id);
            if (window.openGeneration == generation && !now.isEmpty())
                window.open(now, true, nullptr);
        });
        delay += 1000;
    }
}
