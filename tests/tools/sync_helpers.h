#pragma once
// Shared by the sync tests of the window: a later time for each merge, and what a
// settings document holds.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

inline qint64 now()
{
    QTest::qWait(3);  // every merge of a test gets its own, later time
    return QDateTime::currentMSecsSinceEpoch();
}

inline bool hasSession(const QJsonObject &root, const QString &id)
{
    for (const QJsonValue &value : root.value("sessions").toArray()) {
        if (value.toObject().value("id").toString() == id)
            return true;
    }
    return false;
}
