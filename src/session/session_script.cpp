/*
 * Runs one user script at a time as a child process of the session page and passes its output and
 * outcome on as messages. runScript picks an interpreter, wires the process signals and starts it;
 * scriptProcess, non-null while a run is current, is what the handlers and stopScript share. A run
 * ends through finished, through a failed start or through stopScript, and each of them clears
 * scriptProcess before it reports the end.
 */
#include "session/session.h"

#include "session/script_output.h"

#include "app/child_start.h"
#include "app/config.h"
#include "app/paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace {

// The interpreter for one script, or empty after saying why there is none.
QString scriptProgram(const QString &path, const Config *config, QString &error)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("lua"), Qt::CaseInsensitive) == 0) {
        const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/corvaso-lua");
        if (!QFileInfo::exists(runner))
            error = QStringLiteral("The bundled Lua runner was not found. Reinstall Corvaso Terminal or build "
                                   "the corvaso-lua target.");
        return QFileInfo::exists(runner) ? runner : QString();
    }
    const QString chosen = config->globals().value("python").toString();
    if (!chosen.isEmpty())
        return chosen;  // taken as given: a wrong path fails at the start, visibly
    // python3 is tried first because a plain "python" can still be Python 2 on some systems.
    QString found = findTool(QStringLiteral("python3"));
    if (found.isEmpty())
        found = findTool(QStringLiteral("python"));
    if (found.isEmpty())
        error = QStringLiteral("Python was not found. Install Python 3 or select it in Global Settings → "
                               "Automation.");
    return found;
}

} // namespace

bool SessionPage::runScript(const QString &path, const QStringList &arguments,
                            const QProcessEnvironment &environment)
{
    const auto report = [this](const QString &text) {
        if (onMessage)
            onMessage(text);
    };
    if (scriptProcess) {
        report(QStringLiteral("A script is already running in this session."));
        return false;
    }
    QString error;
    const QString program = scriptProgram(path, config, error);
    if (program.isEmpty()) {
        report(error);
        return false;
    }

    auto *process = new QProcess(this);
    scriptProcess = process;
    // An invalid QVariant removes the dynamic property, so the exit code of an earlier run can't
    // be taken for this one's.
    setProperty("scriptExitCode", QVariant());
    QProcessEnvironment scriptEnvironment = environment;
    // Keeps Python from leaving .pyc files beside the modules a script imports; inserted last, it
    // overrides the caller's value.
    scriptEnvironment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    process->setProcessEnvironment(scriptEnvironment);

    auto *output = new ScriptOutput(report, process);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process, output] {
        if (scriptProcess)
            output->addOutput(process->readAllStandardOutput());
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process, output] {
        if (scriptProcess)
            output->addError(process->readAllStandardError());
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError kind) {
        // A signal from a process that is no longer the current one must not end or report a newer
        // run.
        if (process != scriptProcess)
            return;
        if (onMessage)
            onMessage(QStringLiteral("Script: ") + process->errorString());
        // QProcess emits no finished after FailedToStart, so the cleanup happens here; after a
        // crash finished still follows and does it.
        if (kind != QProcess::FailedToStart)
            return;
        scriptProcess = nullptr;
        setProperty("scriptExitCode", -1);
        process->deleteLater();
        if (onChanged)
            onChanged();
    });
    connect(process, &QProcess::finished, this, [this, process, output](int exitCode, QProcess::ExitStatus) {
        if (process != scriptProcess)
            return;
        scriptProcess = nullptr;
        setProperty("scriptExitCode", exitCode);
        process->deleteLater();
        // Flushed before the closing message, so the script's last text comes ahead of it.
        output->flush();
        if (onMessage)
            onMessage(QStringLiteral("Script finished (") + QString::number(exitCode) + QStringLiteral(")."));
        if (onChanged)
            onChanged();
    });

    childStart(*process, program, QStringList{path} + arguments);
    if (onChanged)
        onChanged();
    // A start failure signalled during childStart has already cleared the pointer through
    // errorOccurred, which makes this false.
    return scriptProcess != nullptr;
}

void SessionPage::stopScript()
{
    if (!scriptProcess)
        return;
    QProcess *process = scriptProcess;
    scriptProcess = nullptr;
    // Cuts the page's handlers off before the kill, so the killed process is not also reported as
    // an error or as finished.
    process->disconnect(this);
    // What the script said before it was stopped is still shown, ahead of the cancel.
    for (QObject *child : process->children()) {
        if (auto *output = dynamic_cast<ScriptOutput *>(child))
            output->flush();
    }
    process->kill();
    process->deleteLater();
    if (onMessage)
        onMessage(QStringLiteral("Script cancelled."));
}
