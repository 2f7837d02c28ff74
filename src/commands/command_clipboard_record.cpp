#include "commands/command_clipboard.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray commandClipboardRecord(const QJsonArray &commands)
{
    // QJsonObject sorts its keys, which gives the order "commands", "format", "version".
    const QJsonObject record{{"commands", commands}, {"format", "corvaso-commands"}, {"version", 1}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

bool commandClipboardRead(const QByteArray &bytes, QJsonArray &commands, QString &error)
{
    // Checked before parsing, so no more than the limit is ever parsed.
    if (bytes.size() > commandClipboardLimit) {
        error = QStringLiteral("The command clipboard is too large.");
        return false;
    }
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    const QJsonValue version = record.value("version");
    const bool versionOne = version.isDouble() && version.toDouble() == 1.0;
    if (record.value("format").toString() != QLatin1String("corvaso-commands") || !versionOne
        || !record.value("commands").isArray()) {
        error = QStringLiteral("Copy commands or a button bar from Corvaso Terminal first.");
        return false;
    }
    commands = record.value("commands").toArray();
    return true;
}
