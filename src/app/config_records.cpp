/*
 * Overwrites single parts of root. Only setCredentials passes the earlier root to noteChanges; the
 * other setters just store.
 */
#include "app/config.h"

void Config::setGlobals(const QJsonObject &global)
{
    root.insert("global", global);
}

void Config::setGlobal(const QString &key, const QJsonValue &value)
{
    // Changes a copy of the globals and stores it whole, so the other keys survive. An undefined
    // value removes the key, whereas null is stored as a value.
    QJsonObject global = globals();
    if (value.isUndefined())
        global.remove(key);
    else
        global.insert(key, value);
    setGlobals(global);
}

void Config::setSnapshots(const QJsonArray &snapshots)
{
    root.insert("snapshots", snapshots);
}

void Config::setWindowLayout(const QString &geometry, const QString &state, const QJsonObject &lastWorkspace)
{
    root.insert("windowGeometry", geometry);
    root.insert("windowState", state);
    root.insert("lastWorkspace", lastWorkspace);
}

void Config::setCredentials(const QJsonArray &credentials)
{
    const QJsonObject before = root;
    root.insert("credentials", credentials);
    noteChanges(before);
}





