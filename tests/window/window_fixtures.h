#pragma once
// Small helpers the main window's tests share.

#include "session/session.h"
#include "window/window.h"

#include <QFile>
#include <QJsonObject>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>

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

// A shown main window of a fresh profile, whose tabs never replace one another.
inline std::unique_ptr<MainWindow> freshWindow(const QTemporaryDir &profile)
{
    QFile::remove(profile.filePath("settings.json"));
    auto window = std::make_unique<MainWindow>(profile.path(), false);
    window->config.setGlobal("reuseTabs", false);
    window->show();
    return window;
}

// Closes the window's tabs, asking nothing, then the window.
inline void closeWindow(std::unique_ptr<MainWindow> &window)
{
    if (window) {
        for (SessionPage *page : window->sessions())
            window->closeSession(page, true);
    }
    window.reset();
}
