#pragma once

#include "api/api_connection.h"
#include "api/api_ops.h"

#include <QJsonObject>
#include <QLocalServer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class MainWindow;
class QMenu;
class QLocalSocket;
class SessionPage;

// The automation API of one main window: its local server, the run's token and
// the tokens of the scripts running now, the tool windows scripts opened, and
// the script runs themselves. The window builds it and hands its members over.
class ApiController {
public:
    explicit ApiController(MainWindow &window);
    ~ApiController();
    ApiController(const ApiController &) = delete;
    ApiController &operator=(const ApiController &) = delete;

    // Draws the name and token, listens and writes "api.json"; a failure is told
    // in the Activity dock, and scripts then cannot run.
    void start();
    void acceptClients();
    QJsonObject rpc(const QJsonObject &request);
    // A socket's request: answered as rpc() does, or later, when the answer is made
    // off the GUI thread or a question it opened is answered.
    void answer(const QJsonObject &request, const ApiConnection::Reply &reply, QLocalSocket *client);

    const QString &name() const { return apiName; }
    const QString &token() const { return apiToken; }
    const QLocalServer &server() const { return apiServer; }
    const ApiWindows &windows() const { return apiWindows; }

    // Scripts: every start passes runScript or startScript, which gives each script
    // a token of its own, valid while its process lives.
    void runScript(SessionPage *page, QString path, QStringList arguments);
    QProcessEnvironment scriptEnvironment(const SessionPage &page, qint64 streamStart) const;
    void startScript(SessionPage &page, const QString &path, const QStringList &arguments,
                     QProcessEnvironment environment);
    void addScriptMenu(QMenu *menu);

private:
    MainWindow &window;
    QString apiName;
    QString apiToken;
    // Kept here: the window's settings are gone by the time this controller is.
    QString publishedIn;
    QStringList scriptTokens;  // tokens of the scripts running now
    ApiWindows apiWindows;
    // Last, so it goes first: its connections are answered by the members above.
    QLocalServer apiServer;
};
