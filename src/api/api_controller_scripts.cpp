/*
 * Starts scripts for a tab and fills the menu that controls them. A start runs from runScript,
 * which asks for a file when it has none and remembers the choice, through scriptEnvironment to
 * startScript, which adds the token and leaves the launch to the page. The token enters
 * scriptTokens before the launch and leaves it when the launch is refused or the process object is
 * destroyed. The menu actions look up the current tab when they are triggered, not when the menu
 * is built.
 */
#include "api/api_controller.h"

#include "api/api_request.h"
#include "app/paths.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStatusBar>

// Builds on the application's own environment, so a script inherits the user's variables too. The
// token is not set here: startScript adds it, once per run.
QProcessEnvironment ApiController::scriptEnvironment(const SessionPage &page, qint64 streamStart) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVASO_SOCKET"), apiName);
    environment.insert(QStringLiteral("CORVASO_SOCKET_PATH"), apiServer.fullServerName());
    environment.insert(QStringLiteral("CORVASO_TAB"), page.tabId);
    environment.insert(QStringLiteral("CORVASO_STREAM_START"), QString::number(streamStart));
    // When appDataFile finds nothing, the modules are looked for beside the program's directory: a
    // program in /opt/x/bin gets /opt/x/bin/../python.
    QString modules = appDataFile(QStringLiteral("python"));
    if (modules.isEmpty())
        modules = QCoreApplication::applicationDirPath() + QStringLiteral("/../python");
    const QString inherited = environment.value(QStringLiteral("PYTHONPATH"));
    // The modules come first, so they win over equally named ones on an inherited path. With
    // nothing inherited the colon is left out, as it would add an empty entry to the search path.
    environment.insert(QStringLiteral("PYTHONPATH"),
                       inherited.isEmpty() ? modules : modules + QLatin1Char(':') + inherited);
    return environment;
}

// Takes the environment by value, so the token inserted below stays with this one run.
void ApiController::startScript(SessionPage &page, const QString &path, const QStringList &arguments,
                                QProcessEnvironment environment)
{
    // A locked tab promises that nothing drives it until it is unlocked.
    if (page.terminal->locked()) {
        if (page.onMessage)
            page.onMessage(QStringLiteral("The session is locked; unlock it to run a script."));
        return;
    }
    const QString token = apiNewToken();
    environment.insert(QStringLiteral("CORVASO_TOKEN"), token);
    // Listed before the launch, so the token is already in place when the process begins.
    scriptTokens << token;
    // The page's process pointer tells whether the launch worked. If an earlier script is still
    // there and the page refuses the new one, the pointer is unchanged, so only the new token is
    // withdrawn and the earlier script keeps its own.
    const QProcess *before = page.scriptProcess;
    (void)page.runScript(path, arguments, environment);  // the tab reports a refusal itself
    QProcess *started = page.scriptProcess != before ? page.scriptProcess : nullptr;
    if (!started) {
        scriptTokens.removeOne(token);
        return;
    }
    // Tied to the server, so a process that outlives this controller touches nothing.
    QObject::connect(started, &QObject::destroyed, &apiServer, [this, token] { scriptTokens.removeOne(token); });
}

// With an empty path this only opens the chooser and returns; the chooser's answer calls it again
// with a path, and that second pass starts the script.
void ApiController::runScript(SessionPage *page, QString path, QStringList arguments)
{
    if (!page)
        return;
    if (path.isEmpty()) {
        // The chooser belongs to the tab the script is for, and goes when the tab does.
        const QString last = window.config.globals().value("lastScript").toString();
        askFilesToOpen(
            page, QStringLiteral("Run script"), last.isEmpty() ? QString() : QFileInfo(last).absolutePath(), false,
            [this, tab = QPointer<SessionPage>(page), arguments](const QStringList &chosen) {
                // The tab may have been closed while the chooser was open, and a cancelled chooser
                // hands over an empty list; both end here without a start.
                if (tab && !chosen.isEmpty())
                    runScript(tab, chosen.first(), arguments);
            },
            QStringLiteral("Scripts (*.py *.lua);;Lua (*.lua);;Python (*.py)"));
        return;
    }
    // Stored before startScript looks at the lock, so a script that a locked tab refuses is
    // remembered as well.
    window.config.setLastScript(path, arguments);
    window.saveUnattended();
    // A logon script also sees what arrived before it started; any other only what follows.
    const qint64 streamStart = page->logonScriptRunning ? page->connectStart : page->streamEnd();
    startScript(*page, path, arguments, scriptEnvironment(*page, streamStart));
}

void ApiController::addScriptMenu(QMenu *menu)
{
    window.action(menu, QStringLiteral("Run…"), [this] {
        // The empty path makes runScript open the chooser.
        if (SessionPage *page = window.current())
            runScript(page, QString(), {});
    }, QKeySequence(QStringLiteral("F12")));
    window.action(menu, QStringLiteral("Run Last Script Again"), [this] {
        const QJsonObject global = window.config.globals();
        const QString last = global.value("lastScript").toString();
        // A remembered file that no longer exists is handled like no file at all.
        if (last.isEmpty() || !QFileInfo::exists(last)) {
            window.statusBar()->showMessage(QStringLiteral("No script has been run yet."), 4000);
            return;
        }
        QStringList arguments;
        // An argument that is not a JSON string becomes an empty one, so the later arguments keep
        // their positions.
        for (const QJsonValue &argument : global.value("lastScriptArguments").toArray())
            arguments << argument.toString();
        if (SessionPage *page = window.current())
            runScript(page, last, arguments);
    }, QKeySequence(QStringLiteral("Ctrl+F12")));
    window.action(menu, QStringLiteral("Cancel"), [this] {
        if (SessionPage *page = window.current())
            page->stopScript();
    }, QKeySequence(QStringLiteral("Shift+F12")));
    menu->addSeparator();
    window.action(menu, QStringLiteral("Start recording"), [this] {
        if (SessionPage *page = window.current())
            page->startRecord();
    });
    window.action(menu, QStringLiteral("Stop and save recording…"), [this] {
        if (SessionPage *page = window.current())
            window.saveRecordingAs(page, QStringLiteral("Save recorded script"), [](bool) {});
    });
    window.action(menu, QStringLiteral("Cancel recording"), [this] {
        if (SessionPage *page = window.current())
            page->cancelRecord();
    });
}
