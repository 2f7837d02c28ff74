/*
 * Builds the session record for a board that comes from a list. boardSession starts from the BBS
 * preset, copies in the board's own data as boardEffective gives it with the user's override on
 * top, and ends in outsideSession, which puts empty defaults in the secret fields still unset.
 * boardAtNewerAddress stands apart and changes the stored entry in place.
 */
#include "app/board_session.h"

#include "app/config.h"
#include "app/fields.h"

QJsonObject outsideSession(const QJsonObject &record)
{
    QJsonObject session = record;
    for (const Field &field : sessionFields()) {
        // The test is for presence alone: a secret field that the record already carries is kept
        // even when its value is empty.
        if (field.effects & Effect::Secret && !session.contains(field.key))
            session.insert(field.key, field.defaultValue);
    }
    return session;
}

QJsonObject boardEffective(const QJsonObject &entry)
{
    QJsonObject result = entry;
    const QJsonObject override = entry.value("override").toObject();
    // Whole values are replaced; an object inside the override is not merged with the one below
    // it.
    for (auto it = override.constBegin(); it != override.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QJsonObject boardSession(const QJsonObject &entry)
{
    QJsonObject session = bbsTemplate();
    const QJsonObject used = boardEffective(entry);
    for (const char *key : {"name", "protocol", "host", "port", "username", "description"}) {
        const QJsonValue value = used.value(QLatin1String(key));
        // Inserting an undefined value would remove the key, so a key the board lacks is stored as
        // null instead and stays present in the record.
        session.insert(QLatin1String(key), value.isUndefined() ? QJsonValue() : value);
    }
    // SSH BBSes want an xterm-type terminal and no BBS key mapping.
    if (used.value("protocol").toString() == QLatin1String("SSH2")) {
        session.insert("terminal", "xterm-256color");
        session.insert("bbsKeys", false);
    }
    // A credential the user named for this board is the board's own.
    for (const Field &field : sessionFields()) {
        if (field.effects & Effect::Secret && used.contains(field.key))
            session.insert(field.key, used.value(field.key));
    }
    return outsideSession(session);
}

bool boardAtNewerAddress(QJsonObject &entry)
{
    const QJsonObject newer = entry.value("newer").toObject();
    if (newer.isEmpty())
        return false;
    for (const char *key : {"protocol", "host", "port"})
        entry.insert(QLatin1String(key), newer.value(QLatin1String(key)));
    // With the offer gone, a second call returns false and changes nothing.
    entry.remove("newer");
    return true;
}
