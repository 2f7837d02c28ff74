#include "app/config_import.h"

#include "app/config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamReader>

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

bool readRows(const QByteArray &bytes, QJsonObject &object, QString &error)
{
    QJsonArray sessions;
    for (const QString &rawLine : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // No quoting: a field that holds a comma needs TAB separation.
        QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 2)
            fields = line.split(QLatin1Char(','));
        if (fields.size() < 2) {
            error = rowsShape;
            return false;
        }
        QJsonObject session = defaultSession();
        session.insert("name", fields.at(0).trimmed());
        session.insert("host", fields.at(1).trimmed());
        if (fields.size() > 2)
            session.insert("protocol", fields.at(2).trimmed());
        if (fields.size() > 3) {
            int port = 0;
            if (!readPort(fields.at(3), port)) {
                error = QStringLiteral("Invalid imported port.");
                return false;
            }
            session.insert("port", port);
        }
        if (fields.size() > 4)
            session.insert("username", fields.at(4).trimmed());
        if (fields.size() > 5)
            session.insert("folder", fields.at(5).trimmed());
        sessions.append(session);
    }
    object = QJsonObject{{"schema", 1}, {"sessions", sessions}};
    return true;
}

bool readXml(const QByteArray &bytes, QJsonObject &object, QString &error)
{
    QXmlStreamReader xml(bytes);
    QJsonObject result;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("category"))
            continue;
        const QString key = xml.attributes().value(QLatin1String("name")).toString();
        const QString text = xml.readElementText();
        if (xml.hasError())
            break;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            error = QStringLiteral("Invalid category JSON in XML.");
            return false;
        }
        // JSON that holds no object with "value" gives null; inserting an
        // undefined value would drop the key instead.
        const QJsonValue value = document.object().value("value");
        result.insert(key, value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
    }
    if (xml.hasError()) {
        error = xml.errorString();
        return false;
    }
    object = result;
    return true;
}

bool readJson(const QByteArray &bytes, QJsonObject &object, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("Invalid JSON configuration.");
        return false;
    }
    object = document.object();
    return true;
}

} // namespace

bool importReadObject(const QString &path, const QByteArray &bytes, QJsonObject &object, QString &error)
{
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        return readRows(bytes, object, error);
    const QByteArray trimmed = bytes.trimmed();
    if (!trimmed.isEmpty() && trimmed.front() == '<')
        return readXml(bytes, object, error);
    return readJson(bytes, object, error);
}
