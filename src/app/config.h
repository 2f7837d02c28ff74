#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The settings store of one profile directory: the whole document in memory,
// written back atomically under a lock file and only when nobody else changed it.
struct Config {
    explicit Config(const QString &directory = QString());

    QString dir;
    QString error;
    QStringList programItems;
    QStringList pathItems;  // log, key, known-hosts and download paths the last import sets
    QJsonObject root;
    bool noSave = false;
    QByteArray fileHash;

    [[nodiscard]] bool load();
    [[nodiscard]] bool save();

    QJsonObject session(const QString &id) const;
    QJsonArray sessions() const;
    [[nodiscard]] bool putSession(QJsonObject session);
    bool removeSession(const QString &id);
    QJsonObject effective(const QJsonObject &session) const;
    QJsonObject globals() const;

    // Settings export and import live with the export code.
    [[nodiscard]] bool importFile(const QString &path, bool replace);
    [[nodiscard]] bool exportFile(const QString &path, const QStringList &sections);

    QString settingsPath() const;

    // Commands and button bars
    void setCommands(const QJsonArray &commands);
    void setButtonBars(const QJsonArray &bars);
    // The global bar choice: a bar id, or "none".
    void setGlobalButtonBar(const QString &barId);
};

QString newId();  // a random UUID without braces

// What an export of `root` holds: the listed sections (all when none are listed),
// never the machine-local window layout and open tabs.
QJsonObject exportedObject(const QJsonObject &root, const QStringList &sections = {});
QJsonObject defaultSession();
QJsonObject bbsTemplate();

// Makes the "default" bar from the commands marked as buttons when the document
// has no "buttonBars" key at all; a document that has one is left alone.
void migrateButtonBars(QJsonObject &root);
