/*
 * Turns the bytes of a settings file into one JSON object without touching any Config.
 * importReadFile loads the whole file, and importReadObject picks the reader, first by the ending
 * of the path, then by the content. readXml and readJson assign the caller's object only on
 * success; otherwise they set error and return false.
 */
#include "app/config_import.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamReader>

namespace {

bool readXml(const QByteArray &bytes, QJsonObject &object, QString &error)
{
    QXmlStreamReader xml(bytes);
    QJsonObject result;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("category"))
            continue;
        const QString key = xml.attributes().value(QLatin1String("name")).toString();
        // Reads up to the closing tag. A child element inside a category is an error for this
        // call, which ends the loop and is reported after it.
        const QString text = xml.readElementText();
        if (xml.hasError())
            break;
        QJsonParseError parseError;
        // Each category's text is an object around the real value, so {"value":5} yields 5. If a
        // name occurs twice, the later category wins.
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
    // Valid JSON with an array at the top is refused too.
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
        return importReadRows(bytes, object, error);
    // The trimmed copy only serves the choice of reader, letting whitespace precede the "<". An
    // empty file goes to readJson, which refuses it.
    const QByteArray trimmed = bytes.trimmed();
    if (!trimmed.isEmpty() && trimmed.front() == '<')
        return readXml(bytes, object, error);
    return readJson(bytes, object, error);
}

bool importReadFile(const QString &path, QJsonObject &object, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    return importReadObject(path, file.readAll(), object, error);
}
