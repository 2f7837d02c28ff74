/*
 * Sends pasted text to the connection, whole or in paced pieces. paste() hands the text to the
 * terminal unless a delay or a prompt is set; otherwise it cuts the text into sendQueue entries.
 * pump() sends one entry per run and rearms pumpTimer for the next, and after a line end it can
 * hold the queue until the capture ends with the prompt. cancelSend() drops what is left.
 */
#include "session/session.h"

#include "session/transport.h"
#include "terminal/terminal.h"

namespace {

// The queue entries of one paced text: a code point each in character mode,
// otherwise a line each with its CR (the last piece without one, even when empty).
QList<QByteArray> pasteEntries(const QString &text, bool perCharacter)
{
    QList<QByteArray> entries;
    if (perCharacter) {
        // Going by code point keeps a surrogate pair in one entry; half a pair has no valid UTF-8
        // form.
        for (const char32_t codePoint : text.toUcs4())
            entries.append(QString::fromUcs4(&codePoint, 1).toUtf8());
        return entries;
    }
    const QByteArray bytes = text.toUtf8();
    qsizetype from = 0;
    for (qsizetype cr = bytes.indexOf('\r'); cr >= 0; cr = bytes.indexOf('\r', from)) {
        // "a\rb" gives "a\r" and "b"; "a\r" gives "a\r" and an empty last piece.
        entries.append(bytes.mid(from, cr + 1 - from));
        from = cr + 1;
    }
    entries.append(bytes.mid(from));
    return entries;
}

QString pasteLineEnds(const QString &text)
{
    QString normalised = text;
    // Pairs go first, or CR LF would become two CRs and enter an extra empty line.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    normalised.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return normalised;
}

} // namespace

void SessionPage::paste(const QString &text, bool bracketed)
{
    if (terminal->locked() || !transport || !transport->running || !transport->ready)
        return;
    const QString normalised = pasteLineEnds(text);
    const int lineDelay = profile.value("lineDelay").toInt(0);
    const int characterDelay = profile.value("characterDelay").toInt(0);
    if (lineDelay == 0 && characterDelay == 0 && profile.value("pastePrompt").toString().isEmpty()) {
        terminal->pasteText(normalised, bracketed);
        return;
    }
    // Paced entries carry no markers; a program that asked for bracketed paste
    // still learns that a paste is coming from an empty bracketed one.
    if (bracketed && !profile.value("ignoreBracketed").toBool(false))
        terminal->pasteText(QString(), true);
    sendQueue.append(pasteEntries(normalised, characterDelay >= 1));
    // An active timer means an earlier paste is still being paced; pumping now would cut its delay
    // short.
    if (!pumpTimer.isActive())
        pump();
}

void SessionPage::pump()
{
    if (sendQueue.isEmpty() || !transport || !transport->running || !transport->ready || terminal->locked()) {
        pumpTimer.stop();
        return;
    }
    if (waitingForPrompt) {
        if (capture.endsWith(profile.value("pastePrompt").toString(), Qt::CaseSensitive)) {
            waitingForPrompt = false;
        } else {
            const int wait = profile.value("pasteWait").toInt(10000);
            // Zero or a negative pasteWait waits without limit.
            if (wait > 0 && promptTimer.elapsed() > wait) {
                cancelSend();
                setStatus(QStringLiteral("Paste stopped: prompt wait timed out."));
                return;
            }
            pumpTimer.start(25);
            return;
        }
    }
    const QByteArray entry = sendQueue.takeFirst();
    send(entry, false);
    if (!entry.isEmpty() && (entry.endsWith('\r') || entry.endsWith('\n'))) {
        if (!profile.value("pastePrompt").toString().isEmpty()) {
            waitingForPrompt = true;
            promptTimer.restart();
        }
        // A CR takes the line delay in character mode too: with delays 10 and 200, "a\r" waits 10
        // ms, then 200.
        pumpTimer.start(qMax(profile.value("lineDelay").toInt(0), 1));
        return;
    }
    pumpTimer.start(qMax(profile.value("characterDelay").toInt(0), 1));
}

void SessionPage::cancelSend()
{
    pumpTimer.stop();
    sendQueue.clear();
    waitingForPrompt = false;
}
