#include "session/script_output.h"

namespace {

// A script that never ends its line is still shown, and is not held in memory without bound.
constexpr qsizetype heldMost = 65536;

// Where the text to say now ends: after its last line break, or all of it when too much is held.
qsizetype wholeLines(const QByteArray &held)
{
    return held.size() > heldMost ? held.size() : held.lastIndexOf('\n') + 1;
}

// The text without the one line break that ends it.
QString messageText(QByteArray bytes)
{
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

} // namespace

ScriptOutput::ScriptOutput(std::function<void(const QString &)> report, QObject *parent)
    : QObject(parent), report(std::move(report))
{
    errorPause.setSingleShot(true);
    errorPause.setInterval(timing.pauseMs);
    connect(&errorPause, &QTimer::timeout, this, [this] { sayErrors(wholeLines(errors)); });
}

void ScriptOutput::addOutput(const QByteArray &bytes)
{
    output += bytes;
    sayOutput(wholeLines(output));
}

void ScriptOutput::addError(const QByteArray &bytes)
{
    if (errors.isEmpty())
        errorsHeld.start();
    errors += bytes;
    if (errorsHeld.elapsed() >= timing.mostMs || errors.size() > heldMost)
        sayErrors(wholeLines(errors));
    if (!errors.isEmpty())
        errorPause.start();   // from now: the next piece may follow at once
}

void ScriptOutput::flush()
{
    errorPause.stop();
    sayOutput(output.size());
    sayErrors(errors.size());
}

void ScriptOutput::sayOutput(qsizetype end)
{
    if (end <= 0)
        return;
    const QString text = messageText(output.left(end));
    output.remove(0, end);
    report(text);
}

void ScriptOutput::sayErrors(qsizetype end)
{
    if (end <= 0)
        return;
    const QString text = messageText(errors.left(end));
    errors.remove(0, end);
    if (!errors.isEmpty())
        errorsHeld.start();
    report(QStringLiteral("Script stderr:\n") + text);
}
