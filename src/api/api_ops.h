#pragma once

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class MainWindow;
class QLocalSocket;
class SessionPage;

// The tool windows scripts opened ("sftp.open", "copykey.run"), by window id. An
// entry stays when its window is gone; the id then names no window.
using ApiWindows = QHash<QString, QPointer<QWidget>>;

// The automation API's operations, one table per area; each area's file fills its own.
using ApiOp = QJsonObject (*)(MainWindow &window, const QJsonObject &request);
using ApiTabOp = QJsonObject (*)(MainWindow &window, SessionPage &page, const QJsonObject &request);
using ApiOps = QHash<QString, ApiOp>;
using ApiTabOps = QHash<QString, ApiTabOp>;

void apiAddGlobalOps(ApiOps &ops);     // tabs, version, connect, snapshots, settings, TFTP, clipboard, quit
void apiAddDialogOps(ApiOps &ops);     // "dialog.answer"; the questions are answered later
void apiAddTransferOps(ApiOps &ops);   // "transfer." operations, which name their tab by id only
void apiAddTabStateOps(ApiTabOps &ops);   // info, input, caption, session record
void apiAddTabScreenOps(ApiTabOps &ops);  // screen, region, stream, selection, clear, actions
void apiAddTabLifeOps(ApiTabOps &ops);    // connection, tab, lock, log, script, Zmodem

// Operations of the tool windows, answered by prefix; false when `op` is none of them.
[[nodiscard]] bool apiToolOp(MainWindow &window, ApiWindows &windows, const QString &op, const QJsonObject &request,
                             QJsonObject &result);
QJsonObject apiRdpOp(MainWindow &window, const QString &op, const QJsonObject &request);
QJsonObject apiBbsDirOp(MainWindow &window, const QString &op, const QJsonObject &request);
// The "bbsdir." requests whose reply comes later: any while the directory is
// still loading, its listing, which is made on the directory's worker, the
// acceptance of a new address, which waits for the file to be written, and a
// connect or save that asks for the login choice, which waits for its answer. True
// when it took `reply`, which then gets the reply line.
[[nodiscard]] bool apiBbsDirLater(MainWindow &window, const QJsonObject &request,
                                  const std::function<void(const QByteArray &line)> &reply, QLocalSocket *client);
// The "dialog." questions: each opens over the window and replies once answered. They
// stay when their client leaves, since answering them then does nothing.
[[nodiscard]] bool apiDialogLater(MainWindow &window, const QJsonObject &request,
                                  const std::function<void(const QByteArray &line)> &reply, QLocalSocket *client);
// A question a request opened ends when its client goes away: it is closed
// unanswered, so nothing it would have done happens later.
void apiCloseWithClient(QLocalSocket *client, QWidget *question);
QJsonObject apiUpdateOp(MainWindow &window, const QString &op);
// "sftp." and "copykey.": the SFTP browser and key copy windows the API opened.
QJsonObject apiToolWindowOp(MainWindow &window, ApiWindows &windows, const QString &op, const QJsonObject &request);

// Chooses and runs the operation of one authenticated request.
QJsonObject apiDispatch(MainWindow &window, ApiWindows &windows, const QJsonObject &request);

// The tab a tab operation addresses: "" and "active" mean the current one.
SessionPage *apiFindTab(const MainWindow &window, const QString &tab);
// The tab's transport is running and ready.
bool apiConnected(const SessionPage &page);
// A Zmodem transfer, its upload chooser or an Xmodem, Ymodem or Kermit engine is busy.
bool apiTransferActive(const SessionPage &page);

// What scripts changed on a tab's session record ("config.set", "caption") and
// "profile.save" stores: noted before the first change of a key, read as the keys
// whose value differs now, those the tab no longer has in `removed`, and in `before`
// each changed key's value before the script changed it.
void apiNoteTabEdit(SessionPage &page, const QString &key);
QJsonObject apiTabEdits(const SessionPage &page, QStringList &removed, QJsonObject *before = nullptr);
void apiForgetTabEdits(SessionPage &page);

// The tab with exactly this id, never the current one by default.
SessionPage *apiTabById(const MainWindow &window, const QString &id);
