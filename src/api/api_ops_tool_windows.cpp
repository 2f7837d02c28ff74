/*
 * Opens SFTP browsers and copy-key dialogs for scripts and drives them afterwards. openWindow
 * files a new window under a fresh id, and later requests send that id back as "window" so that
 * apiToolWindowOp can find it. Both kinds of window have a LoginPanel, so answering, closing and
 * the basic state are handled alike before the paths part by kind. SFTP work is answered as soon
 * as it is handed over; its progress shows in later state requests.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "sessions/validation.h"
#include "sshtools/copy_key_dialog.h"
#include "sshtools/login_panel.h"
#include "sshtools/sftp_browser.h"
#include "window/window.h"

#include <QUuid>

namespace {

// "sftp.open" and "copykey.run": a new window on a checked session, kept by a new id.
QJsonObject openWindow(MainWindow &window, ApiWindows &windows, const QString &op, const QJsonObject &request)
{
    QJsonObject profile = request.value("profile").toObject();
    if (profile.isEmpty())
        profile = window.config.session(apiText(request, QStringLiteral("profileId")));
    // The window is given this effective record, with the defaults filled in, and not the profile
    // as sent. With neither a profile nor a known id, it holds the defaults alone and the check
    // below decides.
    const QJsonObject record = window.config.effective(profile);
    QString error;
    // A refusal can come without a text, and then the fallback message is used.
    if (!validateSession(record, error))
        return apiError(error.isEmpty() ? QStringLiteral("No profile supplied") : error);
    QWidget *opened = nullptr;
    if (op == QLatin1String("sftp.open")) {
        opened = new SftpBrowser(record, window.config.dir, &window);
        opened->show();
    } else {
        CopyKeyDialog *dialog = window.copyKeyDialog(record, apiText(request, QStringLiteral("key")));
        // Shown before it is started, so the dialog is on screen when its work begins.
        dialog->show();
        dialog->start();
        opened = dialog;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    windows.insert(id, opened);
    return QJsonObject{{"window", id}};
}

QJsonObject answer(LoginPanel &panel, const QJsonObject &request)
{
    // A false result becomes an error, so a script can tell that it answered too early. "asking"
    // in the state shows when an answer is due.
    if (!panel.submit(apiText(request, QStringLiteral("text"))))
        return apiError(QStringLiteral("No question is waiting"));
    return QJsonObject{{"sent", true}};
}

// state is taken by value: it arrives with the login fields, gets the browser's fields added and
// is returned, while the caller's object stays as it was.
QJsonObject browserState(const SftpBrowser &browser, QJsonObject state)
{
    state.insert("connected", browser.connected);
    state.insert("busy", browser.isBusy());
    state.insert("remote", browser.remotePath);
    state.insert("local", browser.localPath);
    state.insert("message", browser.message);
    state.insert("names", QJsonArray::fromStringList(browser.remoteNames()));
    return state;
}

// Work for the browser's worker; the script follows it by polling "sftp.state".
QJsonObject queueWork(SftpBrowser &browser, const QString &op, const QJsonObject &request)
{
    const QString path = apiText(request, QStringLiteral("path"));
    const QStringList paths = apiTexts(request, QStringLiteral("paths"));
    // Set before the work is handed over, so a script that polls right after the reply does not
    // take the idle state from before for a finished job. The local listing and the unknown
    // request clear it again here.
    browser.setBusy(true);
    if (op == QLatin1String("sftp.list")) {
        browser.listRemote(path);
    } else if (op == QLatin1String("sftp.local")) {
        browser.listLocal(path);
        browser.setBusy(false);
    } else if (op == QLatin1String("sftp.upload")) {
        browser.upload(paths);
    } else if (op == QLatin1String("sftp.download")) {
        browser.download(paths);
    } else if (op == QLatin1String("sftp.mkdir")) {
        browser.makeRemoteFolder(path);
    } else if (op == QLatin1String("sftp.rename")) {
        browser.renameRemote(apiText(request, QStringLiteral("from")), apiText(request, QStringLiteral("to")));
    } else if (op == QLatin1String("sftp.delete")) {
        browser.deleteRemote(paths);
    } else if (op == QLatin1String("sftp.chmod")) {
        browser.chmodRemote(paths, apiInt(request, QStringLiteral("mode")));
    } else {
        browser.setBusy(false);
        return apiError(QStringLiteral("Unknown SFTP request"));
    }
    return QJsonObject{{"queued", true}};
}

} // namespace

QJsonObject apiToolWindowOp(MainWindow &window, ApiWindows &windows, const QString &op, const QJsonObject &request)
{
    // Handled before the lookup, because an opening request has no window id yet.
    if (op == QLatin1String("sftp.open") || op == QLatin1String("copykey.run"))
        return openWindow(window, windows, op, request);
    QWidget *target = windows.value(apiText(request, QStringLiteral("window")));
    // A cast from null gives null, so an unknown id, a missing one and a window of another kind
    // all end in the same error.
    auto *browser = dynamic_cast<SftpBrowser *>(target);
    auto *copy = dynamic_cast<CopyKeyDialog *>(target);
    LoginPanel *panel = browser ? browser->panel : copy ? copy->login : nullptr;
    if (!panel)
        return apiError(QStringLiteral("No such window"));
    // The suffix is enough here, because the panel was found from the window's actual type and not
    // from the prefix of the request.
    if (op.endsWith(QLatin1String(".answer")))
        return answer(*panel, request);
    if (op.endsWith(QLatin1String(".close"))) {
        target->close();
        return QJsonObject{{"closed", true}};
    }
    const QJsonObject state{{"log", panel->logText()}, {"asking", panel->isAsking()}, {"step", panel->step()}};
    // For a copy-key dialog, requests other than answering and closing get this state. Past this
    // block copy is null while panel is not, so browser must be set and can be dereferenced.
    if (copy) {
        QJsonObject copyState = state;
        copyState.insert("done", copy->done);
        copyState.insert("ok", copy->ok);
        copyState.insert("result", copy->result);
        return copyState;
    }
    if (op == QLatin1String("sftp.state"))
        return browserState(*browser, state);
    return queueWork(*browser, op, request);
}
