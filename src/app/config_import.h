#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Pieces of the settings import, shared by its files and by the sync's hold.

// The import object of a file's bytes: text rows for a .csv or .txt path, XML
// when the content starts with "<", JSON otherwise.
[[nodiscard]] bool importReadObject(const QString &path, const QByteArray &bytes, QJsonObject &object,
                                    QString &error);

// The import object of a file, or false with the file's or the reader's error.
[[nodiscard]] bool importReadFile(const QString &path, QJsonObject &object, QString &error);

// Text rows (name, host, protocol, port, username, folder) as {"schema": 1,
// "sessions": [...]}; a row that could never connect fails with its line number.
[[nodiscard]] bool importReadRows(const QByteArray &bytes, QJsonObject &object, QString &error);

// Each imported element replaces the first stored one with the same text under
// `key`, or is appended; an element without one is always appended.
QJsonArray mergeByKey(QJsonArray stored, const QJsonArray &imported, QLatin1String key);

struct Config;

// One setting that waits for trust. Comparisons use the whole value. The question's
// line shows a new value whole, and of a changed one every change with what stands
// around it: only long unchanged stretches are cut, each mark saying how much.
struct ImportItem {
    QString label;          // whose setting: "Session \"Board\"", "Global settings"
    QString what;           // which one: "proxy command"
    QString value;          // the value as the record holds it
    bool verbatim = false;  // the line shows the value whole, never cut
    QString was = {};       // the same setting's value before, when there was one

    QString line() const;   // "label: what — value"
    bool operator==(const ImportItem &other) const
    {
        return label == other.label && what == other.what && value == other.value;
    }
};
using ImportItems = QList<ImportItem>;

QStringList importLines(const ImportItems &items);
