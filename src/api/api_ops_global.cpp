/*
 * Answers requests that concern the program as a whole: listing and opening tabs, stored profiles,
 * settings, the TFTP server, a picture of the window, the clipboard and quitting. The handlers
 * share one shape, with the window and the request going in and a JSON reply coming out, and
 * apiAddGlobalOps registers them by request name in the table it is given. They keep no state
 * between calls; what they read or change lives in the window, its config or the system clipboard.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "session/session.h"
#include "session/transport.h"
#include "sessions/validation.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace {

QJsonObject tabs(MainWindow &window, const QJsonObject &)
{
    QJsonArray list;
    for (SessionPage *page : window.sessions()) {
        list.append(QJsonObject{{"id", page->tabId},
                                {"caption", titleFor(page)},
                                {"connected", apiConnected(*page)},
                                {"locked", page->terminal->locked()},
                                {"profileId", page->profile.value("id")}});
    }
    return QJsonObject{{"tabs", list}};
}

QJsonObject connectSession(MainWindow &window, const QJsonObject &request)
{
    // A profile sent in the request wins; the stored one is looked up when that object is missing
    // or empty. With {"profileId": "a1"} there is no "profile", toObject() gives an empty object,
    // and the config is asked for "a1".
    QJsonObject profile = request.value("profile").toObject();
    if (profile.isEmpty())
        profile = window.config.session(apiText(request, QStringLiteral("profileId")));
    if (profile.isEmpty())
        return apiError(QStringLiteral("No profile supplied"));
    // Without an id of its own the record would take the defaults' id, and saving
    // two such tabs would make the second replace the first.
    if (apiText(profile, QStringLiteral("id")).isEmpty())
        profile.insert("id", newId());
    QString error;
    // The check runs on the profile with the defaults filled in, so a short profile that leaves
    // fields to the defaults can pass. The tab itself is opened with the profile as given.
    if (!validateSession(window.config.effective(profile), error))
        return apiError(error);
    SessionPage *page = window.open(profile, true, nullptr);
    if (!page)
        return apiError(QStringLiteral("Connection could not start"));
    return QJsonObject{{"id", page->tabId}};
}

QJsonObject saveSnapshot(MainWindow &window, const QJsonObject &request)
{
    const QString name = apiText(request, QStringLiteral("name"));
    if (name.isEmpty())
        return apiError(QStringLiteral("Snapshot requires a name"));
    window.config.putSnapshot(name, window.workspace());
    return QJsonObject{{"saved", true}};
}

// A script hears of a failed save in the reply; a warning box would hold the reply
// until a person closed it.
QJsonObject saveSettings(MainWindow &window, const QJsonObject &)
{
    if (QString error; !window.saveNow(error))
        return apiError(error);
    return QJsonObject{{"saved", true}};
}

QJsonObject startTftp(MainWindow &window, const QJsonObject &)
{
    QString error;
    if (!window.startTftp(error))
        return apiError(error);
    return QJsonObject{{"running", true}};
}

QJsonObject stopTftp(MainWindow &window, const QJsonObject &)
{
    window.stopTftp();
    return QJsonObject{{"running", false}};
}

QJsonObject screenshot(MainWindow &window, const QJsonObject &request)
{
    const QString path = apiText(request, QStringLiteral("path"));
    // The order of the test matters: with an empty path the window is not grabbed at all. A failed
    // write gives "saved": false and not an error reply, so a client has to read the flag.
    return QJsonObject{{"saved", !path.isEmpty() && window.grab().save(path)}};
}

QJsonObject quit(MainWindow &window, const QJsonObject &)
{
    // After the reply: the client hears "closing" before the window asks or closes.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    return QJsonObject{{"closing", true}};
}

} // namespace

// The null test comes first because a page can be without a transport. One that is running but not
// yet ready counts as not connected here, though the "info" request already reports such a tab as
// active.
bool apiConnected(const SessionPage &page)
{
    return page.transport && page.transport->running && page.transport->ready;
}

// The names are what clients send, so renaming one breaks the scripts that use it.
void apiAddGlobalOps(ApiOps &ops)
{
    ops.insert(QStringLiteral("tabs"), tabs);
    ops.insert(QStringLiteral("version"),
               [](MainWindow &, const QJsonObject &) { return QJsonObject{{"version", QStringLiteral(CORVASO_VERSION)}}; });
    ops.insert(QStringLiteral("profiles"), [](MainWindow &window, const QJsonObject &) {
        return QJsonObject{{"sessions", window.config.sessions()}};
    });
    ops.insert(QStringLiteral("connect"), connectSession);
    ops.insert(QStringLiteral("snapshot.save"), saveSnapshot);
    ops.insert(QStringLiteral("settings.save"), saveSettings);
    ops.insert(QStringLiteral("tftp.start"), startTftp);
    ops.insert(QStringLiteral("tftp.stop"), stopTftp);
    ops.insert(QStringLiteral("screenshot"), screenshot);
    ops.insert(QStringLiteral("quit"), quit);
    ops.insert(QStringLiteral("clipboard.get"), [](MainWindow &, const QJsonObject &) {
        return QJsonObject{{"text", QGuiApplication::clipboard()->text()}};
    });
    ops.insert(QStringLiteral("clipboard.set"), [](MainWindow &, const QJsonObject &request) {
        QGuiApplication::clipboard()->setText(apiText(request, QStringLiteral("text")));
        return QJsonObject{{"set", true}};
    });
}
