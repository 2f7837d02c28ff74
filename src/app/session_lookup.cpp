/*
 * Turns a text into one saved session by trying lookups in turn; `error` is written only when all
 * of them fail.
 */
#include "app/session_lookup.h"

#include "app/config.h"

#include <QUuid>

QString sessionPath(const QJsonObject &session)
{
    const QString folder = session.value("folder").toString();
    const QString name = session.value("name").toString();
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

bool sessionIdIsOwn(const QString &id)
{
    // QUuid also parses braces and upper case, so comparing with its own lower-case output admits
    // one spelling only.
    return id.size() == 36 && !QUuid(id).isNull() && QUuid(id).toString(QUuid::WithoutBraces) == id;
}

QJsonObject resolveSavedSession(const Config &config, const QString &text, QString &error)
{
    // A UUID that finds no record falls through, since a session may be named like one.
    if (sessionIdIsOwn(text)) {
        if (const QJsonObject byId = config.session(text); !byId.isEmpty())
            return byId;
    }

    QJsonObject match;
    int matches = 0;
    for (const QJsonValue &value : config.sessions()) {
        const QJsonObject session = value.toObject();
        // At the top level path and name are equal; the single condition still counts that session
        // once.
        if (sessionPath(session) == text || session.value("name").toString() == text) {
            match = session;
            ++matches;
        }
    }
    if (matches == 1)
        return match;
    if (matches == 0) {
        if (const QJsonObject byId = config.session(text); !byId.isEmpty())
            return byId;
    }
    error = matches > 1
        ? QStringLiteral("More than one session matches. Use its folder/name or stable ID: ") + text
        : QStringLiteral("No saved session matches: ") + text;
    return QJsonObject();
}
