#include "app/config.h"
#include "app/config_import.h"
#include "app/protocols.h"

#include <QJsonArray>

namespace {

const QString rowsShape = QStringLiteral(
    "Text rows require name,host[,protocol,port,username,folder]. Use tabs for fields containing commas.");

bool readPort(const QString &field, int &port)
{
    const QString digits = field.trimmed();
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    port = digits.toInt();
    return port >= 1 && port <= 65535;
}

// Rows have no quoting, so a quote that opens in one comma field and closes in a
// later one was meant to hold a comma: splitting it would store a wrong host.
bool opensQuote(const QStringList &fields)
{
    for (const QString &field : fields) {
        const QString text = field.trimmed();
        if (text.startsWith(QLatin1Char('"')) && (text.size() == 1 || !text.endsWith(QLatin1Char('"'))))
            return true;
    }
    return false;
}

// One row as a session record, or an empty object with `error` saying what in
// the row would keep it from ever connecting.
QJsonObject rowSession(const QString &line, QString &error)
{
    QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.size() < 2) {
        fields = line.split(QLatin1Char(','));
        if (fields.size() >= 2 && opensQuote(fields)) {
            error = QStringLiteral("Quoted fields are not read. Use tabs for fields containing commas.");
            return {};
        }
    }
    if (fields.size() < 2) {
        error = rowsShape;
        return {};
    }
    // Only what the row says: everything else comes from the default session
    // when the session connects, as for a session made in the window.
    QJsonObject session{{"name", fields.at(0).trimmed()}};
    if (session.value("name").toString().isEmpty()) {
        error = QStringLiteral("A session needs a name.");
        return {};
    }
    int port = 0;
    if (fields.size() > 3 && !readPort(fields.at(3), port)) {
        error = QStringLiteral("Invalid imported port. \"%1\" is not a whole number from 1 to 65535.")
                    .arg(fields.at(3).trimmed());
        return {};
    }
    QString protocol;
    if (fields.size() > 2) {
        protocol = protocolNamed(fields.at(2).trimmed());
        if (protocol.isEmpty()) {
            error = QStringLiteral("Unknown protocol \"%1\". Use one of: %2.").arg(fields.at(2).trimmed(), protocolList());
            return {};
        }
        session.insert("protocol", protocol);
    }
    if (protocol == QLatin1String("Serial")) {
        error = QStringLiteral("Serial sessions cannot be imported from rows: the serial device is not one of the columns.");
        return {};
    }
    session.insert("host", fields.at(1).trimmed());
    if (protocol != QLatin1String("Local Shell") && session.value("host").toString().isEmpty()) {
        error = QStringLiteral("The host is empty.");
        return {};
    }
    // A row that names its protocol but no port means that protocol's own port.
    if (port == 0 && !protocol.isEmpty())
        port = protocolDefaultPort(protocol);
    if (port == 0 && protocol == QLatin1String("Raw TCP")) {
        error = QStringLiteral("Raw TCP has no port of its own: give the port in the fourth field.");
        return {};
    }
    if (port != 0)
        session.insert("port", port);
    if (fields.size() > 4)
        session.insert("username", fields.at(4).trimmed());
    // Without a folder column the row belongs at the top level.
    session.insert("folder", fields.size() > 5 ? fields.at(5).trimmed() : QString());
    return session;
}

} // namespace

bool importReadRows(const QByteArray &bytes, QJsonObject &object, QString &error)
{
    QJsonArray sessions;
    int number = 0;
    for (const QString &rawLine : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        ++number;
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString problem;
        const QJsonObject session = rowSession(line, problem);
        if (session.isEmpty()) {
            error = QStringLiteral("Line %1: %2").arg(number).arg(problem);
            return false;
        }
        sessions.append(session);
    }
    object = QJsonObject{{"schema", 1}, {"sessions", sessions}};
    return true;
}
