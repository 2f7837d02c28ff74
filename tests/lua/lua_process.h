/*
 * Starts corvaso-lua as a child process and gathers its end state, exit code and both output
 * streams in a LuaRun. ScriptFolder::run saves Lua text to a temporary file and passes its path,
 * then the arguments, to runLua. The environment defaults to one without the script variables; a
 * test that wants them passes its own.
 */
#pragma once

// Runs the built corvaso-lua program, with a bounded wait.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

struct LuaRun {
    // Stays false on a timeout, a failed start or a crash. After a crash the exit code and output
    // are still filled in.
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QString luaRunnerProgram()
{
    return QStringLiteral(CORVASO_BINARY_DIR "/corvaso-lua");
}

// The test's own environment without the script variables, so nothing leaks in by accident.
inline QProcessEnvironment luaCleanEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("CORVASO_SOCKET"));
    environment.remove(QStringLiteral("CORVASO_TOKEN"));
    return environment;
}

inline LuaRun runLua(const QStringList &arguments, const QProcessEnvironment &environment = luaCleanEnvironment(),
                     const QString &workingDirectory = QString(), int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(luaRunnerProgram(), arguments);
    LuaRun run;
    // False also when the program could not start. The early return hands back the defaults: not
    // finished, exit code -1, no output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A folder for scripts that lives as long as the test function.
class ScriptFolder {
public:
    bool isValid() const { return dir.isValid(); }
    QString path(const QString &name) const { return dir.filePath(name); }

    // Returns an empty string when the file cannot be opened or fully written.
    QString write(const QString &name, const QByteArray &content) const
    {
        const QString filePath = path(name);
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return filePath;
    }

    // Each call rewrites the same script.lua. Its path goes first, which makes arguments[0] the
    // script's arg[1].
    LuaRun run(const QByteArray &script, const QStringList &arguments = {},
               const QProcessEnvironment &environment = luaCleanEnvironment()) const
    {
        const QString scriptPath = write(QStringLiteral("script.lua"), script);
        return runLua(QStringList{scriptPath} + arguments, environment);
    }

private:
    QTemporaryDir dir;
};
