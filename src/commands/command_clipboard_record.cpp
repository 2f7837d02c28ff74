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
    // The clipboard's own wrapper, not a settings record.
    const QJsonObject clip = QJsonDocument::fromJson(bytes).object();
    const QJsonValue version = clip.value("version");
    const bool versionOne = version.isDouble() && version.toDouble() == 1.0;
    if (clip.value("format").toString() != QLatin1String("corvaso-commands") || !versionOne
        || !clip.value("commands").isArray()) {
        error = QStringLiteral("Copy commands or a button bar from Corvaso Terminal first.");
        return false;
    }
    commands = clip.value("commands").toArray();
    return true;
}
