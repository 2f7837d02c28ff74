#include "app/config.h"
#include "app/fields.h"
#include "app/save_file.h"
#include "app/user_boards.h"

#include <QJsonDocument>
#include <QSaveFile>
#include <QXmlStreamWriter>

QJsonObject exportedObject(const QJsonObject &root, const QStringList &sections)
{
    QJsonObject exported;
    if (sections.isEmpty()) {
        exported = root;
    } else {
        exported.insert("schema", 1);
        for (const QString &name : sections) {
            if (root.contains(name))
                exported.insert(name, root.value(name));
        }
    }
    // Machine-local: another computer's window layout and open tabs mean nothing there.
    for (const char *key : {"windowState", "windowGeometry", "lastWorkspace"})
        exported.remove(QLatin1String(key));
    return exported;
}

namespace {

QByteArray xmlForm(const QJsonObject &exported)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("corvaso-settings");
    xml.writeAttribute("version", "1");
    // QJsonObject iterates its keys sorted, which is the order readers expect.
    for (auto it = exported.begin(); it != exported.end(); ++it) {
        xml.writeStartElement("category");
        xml.writeAttribute("name", it.key());
        const QJsonObject wrapped{{"value", it.value()}};
        xml.writeCharacters(QString::fromUtf8(QJsonDocument(wrapped).toJson(QJsonDocument::Compact)));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

// The program's notes of this computer (the stamps of its edits, its record of the
// last sync, its refusals, the last script) say nothing elsewhere, and no import
// takes them.
QJsonObject withoutOwnNotes(QJsonObject exported)
{
    const auto ownNote = [](const QList<Field> &fields, const QString &key) {
        const Field *field = fieldNamed(fields, key);
        return field && (field->effects & Effect::State);
    };
    const QList<Field> document = fieldsOf(QStringLiteral("document"));
    for (const QString &key : exported.keys()) {
        if (ownNote(document, key))
            exported.remove(key);
    }
    if (exported.value("global").isObject()) {
        QJsonObject global = exported.value("global").toObject();
        const QList<Field> globals = fieldsOf(QStringLiteral("global"));
        for (const QString &key : global.keys()) {
            if (ownNote(globals, key))
                global.remove(key);
        }
        exported.insert("global", global);
    }
    return exported;
}

} // namespace

bool Config::exportFile(const QString &path, const QStringList &sections)
{
    QJsonObject exported = withoutOwnNotes(exportedObject(root, sections));
    // The whole export takes the user's own boards along: moving to another
    // computer must not lose them.
    QJsonArray boards;
    if (sections.isEmpty()) {
        if (!exportedBoards(dir, boards, error))
            return false;
        if (!boards.isEmpty())
            exported.insert("bbsEntries", boards);
    }
    const QByteArray bytes = path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)
        ? xmlForm(exported)
        : QJsonDocument(exported).toJson(QJsonDocument::Indented);
    // An export carries credential user names and BBS logins: owner only, from
    // the first byte on, whatever the umask.
    QSaveFile out(path);
    if (!saveFileWrite(out, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("Cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}
