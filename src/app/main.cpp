#include "app/askpass.h"
#include "app/command_action.h"
#include "app/command_line.h"
#include "app/connect_uri.h"
#include "app/paths.h"
#include "app/quit_signals.h"
#include "app/session_lookup.h"
#include "app/startup_tabs.h"
#include "app/windowless.h"
#include "bbs/bbsdir_user_boards.h"
#include "dialogs/owned_dialogs.h"
#include "rdp/rdp_session_hook.h"
#include "ssh/tab/ssh_session_hook.h"
#include "session/session.h"
#include "window/window.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

void runScriptInCurrentTab(MainWindow *window, const QString &path, const QStringList &arguments)
{
    SessionPage *page = window->current();
    if (!page)
        return;
    // The start-up script reads the connection from its start and finds only the
    // shipped modules on its Python path; it is not remembered as the last script.
    QProcessEnvironment environment = window->scriptEnvironment(*page, page->connectStart);
    environment.insert(QStringLiteral("PYTHONPATH"), appDataFile(QStringLiteral("python")));
    window->startScript(*page, QDir::current().absoluteFilePath(path), arguments, environment);
}

// --connect opens its value as the toolbar's connect field and a Connect Session
// command open theirs: a saved session's name or folder/name first, else a host or
// URI over the defaults. A refused value is told where it was typed as well as in
// the window.
void openConnectText(MainWindow *window, const QString &text)
{
    QJsonObject session;
    bool saved = false;
    QString error;
    if (connectTarget(window->config, text, session, saved, error)) {
        window->open(session, true, nullptr);
        return;
    }
    // An Enter in an empty field is no request; an empty value given here is one.
    if (error.isEmpty())
        error = connectHint();
    std::fprintf(stderr, "--connect %s: %s\n", text.toUtf8().constData(), error.toUtf8().constData());
    std::fflush(stderr);
    showNotice(window, QMessageBox::Warning, QStringLiteral("Connect"), error);
}

void openCommandLineSessions(MainWindow *window, const QCommandLineParser &parser,
                             const CommandLineOptions &options)
{
    if (parser.isSet(options.local))
        window->open(localShellRecord(window->config), true, nullptr);
    for (const QString &reference : parser.values(options.openSession)) {
        QString error;
        const QJsonObject session = resolveSavedSession(window->config, reference, error);
        if (session.isEmpty()) {
            showNotice(window, QMessageBox::Warning, QStringLiteral("Session not found"), error);
            continue;
        }
        window->open(session, true, nullptr);
    }
    if (parser.isSet(options.connect))
        openConnectText(window, parser.value(options.connect));
    if (parser.isSet(options.script)) {
        const QString path = parser.value(options.script);
        const QStringList arguments = parser.values(options.arg);
        QTimer::singleShot(500, window, [window, path, arguments] {
            runScriptInCurrentTab(window, path, arguments);
        });
    }
}

int runWindowed(QApplication &app, const QCommandLineParser &parser, const CommandLineOptions &options,
                const QString &configDir)
{
    rdpInstallSessionHook();
    sshInstallSessionHook();
    // Left to their default, these would end the run without saving and leave the
    // API socket, "api.json" and the tabs' programs behind. Taken before the window is
    // built; they are acted on once the event loop runs.
    std::unique_ptr<MainWindow> window;
    QuitSignals quitSignals(
        [&window] {
            if (window)
                window->closeWithoutQuestions();
        },
        nullptr);
    window = std::make_unique<MainWindow>(configDir, parser.isSet(options.noSave));
    window->show();
    MainWindow *raw = window.get();

    QTimer::singleShot(100, raw, [raw, &parser, &options] { openCommandLineSessions(raw, parser, options); });

    if (parser.isSet(options.screenshot)) {
        const QString path = parser.value(options.screenshot);
        QTimer::singleShot(1200, raw, [raw, path] { raw->grab().save(path); });
    }
    if (parser.isSet(options.quitAfter)) {
        int milliseconds = 0;
        if (!parseQuitAfter(parser.value(options.quitAfter), milliseconds))
            return 2;
        QPointer<MainWindow> guarded(raw);
        QTimer::singleShot(milliseconds, &app, [guarded] {
            if (guarded) {
                guarded->save(false);
                guarded->disconnectAllAtExit();
            }
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (askpassAnswer(argc, argv))
        return 0;

    RewrittenArguments arguments(argc, argv);
    // Exporting settings over ssh must not need a display: without one, Qt's default
    // platform would abort before the command line is even read. With one, the import
    // judges labels in the fonts the desktop's theme gives the window's menus and
    // tabs, which the offscreen platform never reads; offscreen stays the fallback.
    if (arguments.windowless() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
        else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "wayland;offscreen");
        else
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(arguments.count(), arguments.vector());
    QApplication::setApplicationName(QStringLiteral("CorvasoTerminal"));
    QApplication::setOrganizationName(QStringLiteral("CorvasoTerminal"));
    QApplication::setApplicationVersion(QStringLiteral(CORVASO_VERSION));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("corvaso-terminal"),
                                                 QIcon(appDataFile(QStringLiteral("assets/corvaso-terminal.svg")))));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Corvaso Terminal — desktop terminal and session manager"));
    parser.addHelpOption();
    parser.addVersionOption();
    CommandLineOptions options;
    options.addTo(parser);
    parser.process(app);

    const QString configDir = parser.value(options.config);
    // The export and the import carry the user's own boards, also without a window.
    bbsInstallUserBoards();
    if (parser.isSet(options.createShortcut))
        return runCreateShortcut(parser, options);
    if (parser.isSet(options.importFile))
        return runImport(parser, options);
    if (parser.isSet(options.exportFile))
        return runExport(parser, options);
    return runWindowed(app, parser, options, configDir);
}
