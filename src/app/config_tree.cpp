/*
 * Stores folders, sessions, defaults and the state of the session tree in root. Folders, defaults
 * and the session list report to noteChanges; order, expanded folders and sort do not. putSessions
 * adds several records as one step, and noteRecentSession keeps a short list, newest first.
 */
#include "app/config.h"

void Config::setFolders(const QJsonArray &paths)
{
    const QJsonObject before = root;
    root.insert("folders", paths);
    noteChanges(before);
}

void Config::setSessionOrder(const QJsonArray &keys)
{
    root.insert("sessionOrder", keys);
}

void Config::setExpandedFolders(const QJsonArray &keys)
{
    root.insert("expandedFolders", keys);
}

void Config::setSessionSort(const QString &sort)
{
    setGlobal("sessionSort", sort);
}

void Config::setDefaults(const QJsonObject &defaults)
{
    const QJsonObject before = root;
    root.insert("defaults", defaults);
    noteChanges(before);
}

void Config::setSessions(const QJsonArray &sessions)
{
    const QJsonObject before = root;
    root.insert("sessions", sessions);
    noteChanges(before);
}

bool Config::putSessions(const QList<QJsonObject> &records,
                         const std::function<bool(const QJsonObject &, QString &)> &check)
{
    const QJsonObject before = root;
    for (const QJsonObject &record : records) {
        QString refusal;
        // Runs just before its own record is stored, with the earlier records of the batch already
        // put. A refusal at the third therefore takes back the first two as well.
        if (check && !check(record, refusal)) {
            root = before;
            error = refusal;
            return false;
        }
        if (!putSession(record)) {
            root = before;
            return false;
        }
    }
    return true;
}

void Config::noteRecentSession(const QString &id, int keep)
{
    QJsonArray recent = root.value("recent").toArray();
    for (qsizetype i = recent.size() - 1; i >= 0; --i) {
        if (recent.at(i).toString() == id)
            recent.removeAt(i);
    }
    // An id without a stored session is not added, though its old entries are already gone.
    if (!session(id).isEmpty())
        recent.prepend(id);
    // With keep 2, adding c to [b, a] gives [c, b, a], then [c, b]. A negative keep counts as 0
    // and empties the list.
    while (recent.size() > qMax(0, keep))
        recent.removeLast();
    root.insert("recent", recent);
}
