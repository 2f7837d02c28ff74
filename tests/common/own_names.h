// A user's own settings with labels, names, folders and snapshot names in the
// scripts users write them in (Vietnamese names a mark apart among them), right-to-left ones with the direction marks they
// carry: what comparing names as drawn must never ask about.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

inline QStringList ownNamesInEveryScript()
{
    return {"Δρομολογητής", "Маршрутизатор", "路由器", "\u200Fנתב ראשי", "\u061Cموجه\u200E 2",
            "Ρύθμιση", "שרת\u200E (DB)", "خادم\u200F", "Máy chủ", "Máy chụ", "Dừng", "Dựng"};
}

// Sessions (each in a folder named like another, every second one logging on),
// a command of each name on one bar and in a folder, and a snapshot of each.
inline QJsonObject ownNamesDocument()
{
    const QStringList names = ownNamesInEveryScript();
    QJsonArray sessions;
    QJsonArray commands;
    QJsonArray buttons;
    QJsonArray snapshots;
    for (int i = 0; i < names.size(); ++i) {
        const QString id = QStringLiteral("5e550000-0000-4000-8000-0000000001%1").arg(i, 2, 10, QLatin1Char('0'));
        QJsonObject session{{"id", id}, {"name", names.at(i)}, {"folder", names.at((i + 1) % names.size())},
                            {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 2300 + i}};
        if (i % 2)
            session.insert("expectSend", "\tshow run\\r");
        sessions.append(session);
        const QString command = "c-" + QString::number(i);
        commands.append(QJsonObject{{"id", command}, {"label", names.at(i)}, {"folder", names.at((i + 3) % names.size())},
                                    {"type", "Send String"}, {"value", "show " + QString::number(i) + "\\r"}});
        buttons.append(command);
        const QJsonObject tab{{"savedId", id}, {"profile", QJsonObject{{"name", "tab"}}}, {"connected", true}};
        snapshots.append(QJsonObject{
            {"name", names.at(i)},
            {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}}}});
    }
    return QJsonObject{{"sessions", sessions},
                       {"commands", commands},
                       {"buttonBars", QJsonArray{QJsonObject{{"id", "b-main"}, {"name", "Main"}, {"buttons", buttons}}}},
                       {"snapshots", snapshots}};
}
