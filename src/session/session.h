#pragma once

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class Transport;

// One session's tab. Connecting, transports and scripts arrive with the session
// tab itself; until then a tab can be made but runs nothing.
class SessionPage : public QWidget {
public:
    explicit SessionPage(const QJsonObject &session, QWidget *parent = nullptr);

    [[nodiscard]] bool runScript(const QString &path, const QStringList &arguments,
                                 const QProcessEnvironment &environment);
    void disconnectSession();
    [[nodiscard]] bool saveRecord(const QString &path);

    std::function<void()> onChanged;
    std::function<void(const QString &)> onMessage;
    std::function<void()> onCloseRequest;

    QJsonObject profile;
    QString tabId;
    QWidget *terminal = nullptr;
    Transport *transport = nullptr;
    qint64 connectStart = 0;
    bool connecting = false;
    bool recording = false;
    bool unseenActivity = false;
};
