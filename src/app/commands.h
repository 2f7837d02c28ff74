#pragma once

#include "app/fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct Config;

// The saved commands (root "commands") and the button bars that show them (root
// "buttonBars"). Made on the spot over a store; it keeps nothing between calls,
// and a failed operation leaves the document as it was.
struct CommandLibrary {
    Config *config = nullptr;

    QJsonObject command(const QString &id) const;
    QJsonObject bar(const QString &id) const;
    // The bar's command ids in order, without ids of deleted commands or repeats.
    QStringList buttons(const QString &barId) const;
    // The bar a session shows: a bar id, or "none".
    QString activeBar(const QJsonObject &session) const;

    [[nodiscard]] static bool validate(const QJsonObject &command, QString &error);
    [[nodiscard]] bool put(QJsonObject command, QString &error);
    // Copies of the commands in a folder under new ids; empty on failure.
    QStringList paste(const QJsonArray &items, const QString &folder, QString &error);
    void remove(const QStringList &ids);

    QString createBar(const QString &name, const QString &copyFromId, QString &error);
    [[nodiscard]] bool renameBar(const QString &id, const QString &name, QString &error);
    // The bar shows `commandIds` (commands held here) in that order; its buttons of
    // commands this computer does not hold stay where they are.
    [[nodiscard]] bool setButtons(const QString &barId, const QStringList &commandIds, QString &error);
    // Every selection of the bar moves on: the global one to the next bar, the
    // others back to "use the global selection".
    void removeBar(const QString &id);
    void migrate();
};

// The given rows plus the "buttonBar" row offering the bars of this moment.
QList<Field> fieldsWithBars(QList<Field> fields, const Config &config, bool global);
