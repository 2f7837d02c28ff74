#pragma once

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

// One session's tab. Connecting, transports and scripts arrive with the session
// tab itself; until then a tab can be made but runs nothing.
class SessionPage : public QWidget {
public:
    explicit SessionPage(const QJsonObject &session, QWidget *parent = nullptr);

    [[nodiscard]] bool runScript(const QString &path, const QStringList &arguments,
                                 const QProcessEnvironment &environment);
    void disconnectSession();

    std::function<void(const QString &)> onMessage;

    QJsonObject profile;
    QString tabId;
    qint64 connectStart = 0;
};
