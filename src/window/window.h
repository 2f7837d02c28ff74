#pragma once

#include "app/config.h"

#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QMainWindow>
#include <QString>

class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class SessionPage;

// The one main window. Its member functions are defined in the folders of the
// subsystems that own them: the shell here, opening sessions in sessions/, the
// automation API in api/.
class MainWindow : public QMainWindow {
public:
    MainWindow(const QString &configDir, bool noSave);
    ~MainWindow() override;

    // Shell
    SessionPage *current() const;
    QList<SessionPage *> sessions() const;
    QList<QTabWidget *> tabGroups() const;
    void save(bool force);
    void appendActivity(const QString &line);

    // Session tree and opening
    SessionPage *open(const QJsonObject &session, bool connect, QTabWidget *group);
    void paste(SessionPage *page, bool quoted);

    // Automation API
    void startApi();
    void acceptApiClient();
    QJsonObject rpc(const QJsonObject &request);

    Config config;
    QString apiName;
    QString apiToken;
    QLocalServer apiServer;
    QSplitter *splitter = nullptr;
    QTabWidget *activeGroup = nullptr;
    QPlainTextEdit *activityLog = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildDocks();
    void showProfileRecovery();
    bool loadFailed = false;
};
