#include "api/api_ops.h"

#include "api/api_fields.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>

namespace {

QJsonObject openCopy(MainWindow &window, const SessionPage &page, const QString &protocol, const QString &failed)
{
    QJsonObject copy = page.profile;
    if (!protocol.isEmpty())
        copy.insert("protocol", protocol);
    SessionPage *made = window.open(copy, true, nullptr);
    return made ? QJsonObject{{"id", made->tabId}} : apiError(failed);
}

QJsonObject activate(MainWindow &window, SessionPage &page, const QJsonObject &)
{
    if (QTabWidget *group = window.groupFor(&page)) {
        window.activeGroup = group;
        group->setCurrentWidget(&page);
    }
    page.terminal->setFocus(Qt::OtherFocusReason);
    return QJsonObject{{"active", true}};
}

QJsonObject saveProfile(MainWindow &window, SessionPage &page, const QJsonObject &)
{
    // A record opened without an id carries the defaults' id; saved as it is, a
    // second such tab would replace the first saved session.
    const QString id = page.profile.value("id").toString();
    if (id.isEmpty() || page.profile.value("id") == window.config.root.value("defaults").toObject().value("id"))
        page.setSessionId(newId());
    if (!window.config.putSession(page.profile))
        return apiError(window.config.error);
    QString error;
    const bool saved = window.saveNow(error);
    window.refreshTree();
    if (!saved)
        return apiError(error);
    return QJsonObject{{"saved", true}};
}

QJsonObject lock(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    const QString password = apiText(request, QStringLiteral("password"));
    if (password.isEmpty())
        return apiError(QStringLiteral("Unlock password must not be empty"));
    page.lock(password);
    return QJsonObject{{"locked", true}};
}

QJsonObject unlock(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    return QJsonObject{{"unlocked", page.unlock(apiText(request, QStringLiteral("password")))}};
}

QJsonObject runScript(MainWindow &window, SessionPage &page, const QJsonObject &request)
{
    if (page.scriptProcess)
        return apiError(QStringLiteral("A script is already running in this session."));
    const QString path = apiText(request, QStringLiteral("path"));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return apiError(QStringLiteral("Script file not found"));
    window.runScript(&page, path, apiTexts(request, QStringLiteral("arguments")));
    return QJsonObject{{"running", page.scriptProcess != nullptr}};
}

QJsonObject queueUploads(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    QStringList kept;
    for (const QString &path : apiTexts(request, QStringLiteral("files"))) {
        if (!path.isEmpty() && QFileInfo(path).isFile())
            kept << path;
    }
    if (kept.isEmpty())
        return apiError(QStringLiteral("No readable files to upload"));
    page.setZmodemUploads(kept);
    return QJsonObject{{"queued", int(kept.size())}};
}

} // namespace

void apiAddTabLifeOps(ApiTabOps &ops)
{
    ops.insert(QStringLiteral("disconnect"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.disconnectSession();
        return QJsonObject{{"disconnected", true}};
    });
    ops.insert(QStringLiteral("reconnect"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.connectSession();
        return QJsonObject{{"connecting", true}};
    });
    ops.insert(QStringLiteral("activate"), activate);
    ops.insert(QStringLiteral("close"), [](MainWindow &window, SessionPage &page, const QJsonObject &) {
        window.closeSession(&page, true);
        return QJsonObject{{"closed", true}};
    });
    ops.insert(QStringLiteral("clone"), [](MainWindow &window, SessionPage &page, const QJsonObject &) {
        return openCopy(window, page, QString(), QStringLiteral("Clone failed"));
    });
    ops.insert(QStringLiteral("sftp"), [](MainWindow &window, SessionPage &page, const QJsonObject &) {
        return openCopy(window, page, QStringLiteral("SFTP"), QStringLiteral("SFTP failed"));
    });
    ops.insert(QStringLiteral("profile.save"), saveProfile);
    ops.insert(QStringLiteral("lock"), lock);
    ops.insert(QStringLiteral("unlock"), unlock);
    ops.insert(QStringLiteral("log.start"), [](MainWindow &, SessionPage &page, const QJsonObject &request) {
        (void)page.startLog(apiText(request, QStringLiteral("path")));
        return QJsonObject{{"logging", page.logFile.isOpen()}};
    });
    ops.insert(QStringLiteral("log.stop"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.stopLog();
        return QJsonObject{{"logging", false}};
    });
    ops.insert(QStringLiteral("script.run"), runScript);
    ops.insert(QStringLiteral("script.cancel"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.stopScript();
        return QJsonObject{{"running", false}};
    });
    ops.insert(QStringLiteral("zmodem.upload"), queueUploads);
    ops.insert(QStringLiteral("zmodem.cancel"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.cancelZmodem();
        return QJsonObject{{"cancelled", true}};
    });
    ops.insert(QStringLiteral("zmodem.status"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        return QJsonObject{{"active", apiTransferActive(page)},
                           {"queued", int(page.queuedZmodemUploads().size())}};
    });
}
