#include "app/session_target.h"

#include "app/fields.h"
#include "app/json_text.h"

QString sessionProtocol(const QJsonObject &session)
{
    return jsonText(session.value("protocol"));
}

QString sessionName(const QJsonObject &session)
{
    return jsonText(session.value("name"));
}

QString sessionDestination(const QJsonObject &session)
{
    const QString protocol = sessionProtocol(session);
    QString destination;
    if (protocol == QLatin1String("Local Shell")) {
        destination = QStringLiteral("the local shell");
    } else if (protocol != QLatin1String("Serial")) {
        const QString host = jsonText(session.value("host")).trimmed();
        if (host.isEmpty())
            return QStringLiteral("the session's host");
        const QJsonValue port = session.value("port");
        destination = protocol.toLower().remove(QLatin1Char(' ')) + QStringLiteral("://") + host + QLatin1Char(':')
            + (port.isDouble() ? QString::number(port.toInteger()) : jsonText(port));
    }
    static const QList<Field> fields = sessionRecordFields();
    for (const Field &field : fields) {
        // Besides the address, the jump host, the proxy and the serial device decide
        // where the bytes go, on the protocols that use them; the user name is what
        // the session logs in as, not where.
        if (!(field.effects & Effect::Destination) || !fieldActsOn(field, protocol) || field.key == QLatin1String("protocol")
            || field.key == QLatin1String("host") || field.key == QLatin1String("port")
            || field.key == QLatin1String("username"))
            continue;
        const QString value = jsonText(session.value(field.key)).trimmed();
        if (value.isEmpty())
            continue;
        destination += (destination.isEmpty() ? QString() : QStringLiteral(", ")) + field.what + QLatin1Char(' ') + value;
    }
    return destination.isEmpty() ? QStringLiteral("no serial device") : destination;
}
