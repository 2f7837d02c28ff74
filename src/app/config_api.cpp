/*
 * Stores the last script's path and arguments and the named workspace snapshots in root; neither
 * method calls noteChanges.
 */
#include "app/config.h"

void Config::setLastScript(const QString &path, const QStringList &arguments)
{
    QJsonObject global = globals();
    global.insert("lastScript", path);
    global.insert("lastScriptArguments", QJsonArray::fromStringList(arguments));
    root.insert("global", global);
}

void Config::putSnapshot(const QString &name, const QJsonObject &workspace)
{
    QJsonArray snapshots = root.value("snapshots").toArray();
    // Walks backwards so a removal shifts only entries already visited; every entry of that name
    // goes and the new one lands last.
    for (qsizetype i = snapshots.size() - 1; i >= 0; --i) {
        if (snapshots.at(i).toObject().value("name") == QJsonValue(name))
            snapshots.removeAt(i);
    }
    snapshots.append(QJsonObject{{"name", name}, {"workspace", workspace}});
    root.insert("snapshots", snapshots);
}
