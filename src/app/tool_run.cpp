#include "app/tool_run.h"

#include "app/child_start.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <utility>

namespace {

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
}

// One run in flight, a child of the caller's context. The program's own signals and
// one deadline drive it; nothing waits.
class ToolRun : public QObject {
public:
    ToolRun(QObject *context, ToolLimits limits, ToolDone done)
        : QObject(context), limits(limits), done(std::move(done))
    {
        // Precise: a coarse timer may end the user's wait on a prompt early.
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, this, [this] {
            const bool started = process.state() == QProcess::Running;
            process.kill();
            ToolOutcome outcome;
            outcome.end = started ? ToolOutcome::End::TimedOut : ToolOutcome::End::NotStarted;
            outcome.startError = started ? QString() : process.errorString();
            answer(outcome);
        });
        QObject::connect(&process, &QProcess::started, this, [this] {
            deadline.start(this->limits.finishMs);
            if (!input.isEmpty())
                process.write(input.constData(), input.size());
            wipe(input);
            // Tools read until end of input, so even an empty one needs the close.
            process.closeWriteChannel();
        });
        QObject::connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError kind) {
            if (kind != QProcess::FailedToStart)
                return;
            ToolOutcome outcome;
            outcome.startError = process.errorString();
            answer(outcome);
        });
        QObject::connect(&process, &QProcess::finished, this, [this] {
            ToolOutcome outcome;
            outcome.end = ToolOutcome::End::Finished;
            outcome.normalExit = process.exitStatus() == QProcess::NormalExit;
            outcome.exitCode = process.exitCode();
            outcome.output = process.readAllStandardOutput();
            outcome.errors = process.readAllStandardError();
            answer(outcome);
        });
    }

    ~ToolRun() override
    {
        wipe(input);
        // A killed program ends at once; waiting here keeps QProcess from complaining.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
    }

    void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               QByteArray bytes)
    {
        input = std::move(bytes);
        if (!environment.isEmpty())
            process.setProcessEnvironment(environment);
        deadline.start(limits.startMs);
        childStart(process, program, arguments);
    }

private:
    // Queued, so that even a program failing inside start() answers from the event loop.
    void answer(ToolOutcome &outcome)
    {
        if (!done)
            return;
        deadline.stop();
        wipe(input);
        QMetaObject::invokeMethod(
            this,
            [this, callback = std::exchange(done, nullptr), outcome = std::move(outcome)]() mutable {
                deleteLater();
                callback(outcome);
                wipe(outcome.output);
            },
            Qt::QueuedConnection);
    }

    QProcess process;
    QTimer deadline;
    ToolLimits limits;
    ToolDone done;
    QByteArray input;
};

} // namespace

void toolRun(QObject *context, const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment, QByteArray input, ToolLimits limits, ToolDone done)
{
    auto *run = new ToolRun(context, limits, std::move(done));
    run->start(program, arguments, environment, std::move(input));
}
