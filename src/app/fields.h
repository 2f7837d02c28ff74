#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// One row of a settings table: where a value is stored, how forms show it and
// what applies when a record lacks it.
struct Field {
    QString key;
    QString label;
    QString type;   // enum, string, int, bool, file, directory, multiline, font, color
    QString group;  // form page path, levels separated by "/"
    QJsonValue defaultValue;
    QStringList choices;
    QStringList choiceValues;  // parallel to choices; empty: the text itself is stored
    int minimum = 0;
    int maximum = 1000000;
};

Field f(const QString &key, const QString &label, const QString &type, const QString &group,
        const QJsonValue &defaultValue, const QStringList &choices = {}, int minimum = 0,
        int maximum = 1000000);

// Fresh lists on every call; run-time defaults (user name, home and download
// folders) are read at the time of the call.
QList<Field> sessionFields();
QList<Field> globalFields();
