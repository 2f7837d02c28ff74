#pragma once
// Small helpers the main window's tests share.

#include "session/session.h"
#include "window/window.h"

#include <QJsonObject>
#include <QStringList>
#include <QTabWidget>

inline QJsonObject shell(const QString &name)
{
    return QJsonObject{{"name", name}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"}, {"shellArgs", ""}};
}

inline void setGlobal(MainWindow &window, const QString &key, const QJsonValue &value)
{
    window.config.setGlobal(key, value);
}

// Session names of a group's tabs, in tab order.
inline QStringList tabNames(QTabWidget *group)
{
    QStringList names;
    for (int i = 0; i < group->count(); ++i)
        names << dynamic_cast<SessionPage *>(group->widget(i))->profile.value("name").toString();
    return names;
}
