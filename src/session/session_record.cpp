/*
 * Turns the steps recorded in a tab into an automation script and saves it, in Lua or Python by
 * the file's suffix. recordSave and recordScript work on the steps they are given and know nothing
 * of the tab; the page's methods hold the steps and the recording flag, which a failed save leaves
 * as they were.
 */
#include "session/session.h"

#include "session/session_record.h"

#include "app/save_file.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

namespace {

// A Lua string literal that reads back to exactly these bytes, whatever they are.
QByteArray recordLuaLiteral(const QByteArray &bytes)
{
    QByteArray literal("\"");
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value <= 0x7E) {
            if (byte == '\\' || byte == '"')
                literal += '\\';
            literal += byte;
        } else {
            literal += '\\';
            // Three digits keep a digit that follows out of the escape: byte 7 and then "1" gives
            // \0071, where \71 would read back as G.
            literal += QByteArray::number(value).rightJustified(3, '0');
        }
    }
    return literal + '"';
}

// The compact JSON form of one string value: quotes, backslashes and controls escaped.
QByteArray recordJsonString(const QString &text)
{
    // toJson works on whole documents, so the string travels inside an array: ["a"] loses its
    // brackets and leaves "a", which Python reads as a string too.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);  // the array's brackets off
}

} // namespace

QByteArray recordScript(const QJsonArray &steps, bool lua)
{
    QByteArray script = lua ? QByteArrayLiteral("-- Corvaso Terminal automation\n"
                                                 "local app = require('corvaso').app\n"
                                                 "local tab = app:GetScriptTab()\n")
                            : QByteArrayLiteral("# Corvaso Terminal automation\n"
                                                "from corvaso import app\n"
                                                "tab = app.GetScriptTab()\n");
    for (const QJsonValue &value : steps) {
        const QJsonObject step = value.toObject();
        // Tested first, so a step marked secret leaves just a comment, whatever else it holds.
        if (step.contains("secret")) {
            script += lua ? "-- Sensitive prompt entry omitted. Supply it through a secure prompt if needed.\n"
                          : "# Sensitive prompt entry omitted. Supply it through a secure prompt if needed.\n";
        } else if (step.contains("bytes")) {
            // Base64 in the step, since a JSON string holds text and not free bytes. ESC [ comes
            // out as "\027[" in Lua and as 1b5b in Python.
            const QByteArray bytes = QByteArray::fromBase64(step.value("bytes").toString().toLatin1());
            if (lua)
                script += "tab.Screen:SendBytes(" + recordLuaLiteral(bytes) + ")\n";
            else
                script += "tab.Screen.SendBytes(bytes.fromhex(\"" + bytes.toHex() + "\"))\n";
        } else if (step.contains("send")) {
            const QString text = step.value("send").toString();
            if (lua)
                script += "tab.Screen:Send(" + recordLuaLiteral(text.toUtf8()) + ")\n";
            else
                script += "tab.Screen.Send(" + recordJsonString(text) + ")\n";
        }
    }
    return script;
}

void SessionPage::startRecord()
{
    recordedSteps = QJsonArray();
    recording = true;
}

void SessionPage::cancelRecord()
{
    recording = false;
    recordedSteps = QJsonArray();
}

bool recordSave(const QString &path, const QJsonArray &steps)
{
    // LUA and lua both match; any other suffix, or none, gives Python.
    const bool lua = QFileInfo(path).suffix().compare(QLatin1String("lua"), Qt::CaseInsensitive) == 0;
    QSaveFile file(path);
    return saveFileWrite(file, recordScript(steps, lua));
}

bool SessionPage::saveRecord(const QString &path)
{
    if (!recordSave(path, recordedSteps))
        return false;
    // Reached after a good save; the steps themselves stay until the next startRecord or
    // cancelRecord.
    recording = false;
    return true;
}
