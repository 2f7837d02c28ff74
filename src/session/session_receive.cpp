#include "session/session.h"

#include "session/session_utf8.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QTextCodec>

bool sessionIsSecretPrompt(const QString &capture)
{
    static const QRegularExpression prompt(
        QStringLiteral("(?:password|passphrase|verification code|pin)\\b.*[:?]\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    QStringView tail = QStringView(capture).right(512);
    const qsizetype newline = tail.lastIndexOf(u'\n');
    if (newline >= 0)
        tail = tail.mid(newline + 1);
    return prompt.match(tail.trimmed().toString()).hasMatch();
}

void SessionPage::receive(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QByteArray chunk = bytes;
    const bool taken = transferTakes(chunk);
    if (stoppingTimer.isActive())
        checkCancelledPeer();
    if (taken)
        return;
    showReceived(chunk);
    watchPrompts(chunk);
    logonStep();
    if (onChanged)
        onChanged();
}

// Received bytes onto the screen, into the log and the capture. A running transfer
// passes the peer's status lines through here too, in the order they came.
void SessionPage::showReceived(const QByteArray &bytes)
{
    terminal->appendRaw(bytes);

    lastActivity = QDateTime::currentDateTime();
    unseenActivity = !terminal->hasFocus();
    if (logFile.isOpen() && !logPaused)
        writeLog(bytes);

    const QString plain = cp437 ? cp437ToUnicode(bytes) : captureDecoder->toUnicode(bytes);

    capture.append(plain);
    if (capture.size() > captureLimit) {
        const qsizetype surplus = capture.size() - captureLimit;
        capture.remove(0, surplus);
        captureStart += surplus;
    }

    terminal->feed(screenBytes(bytes, plain));
}

// What the screen gets, as UTF-8: the plain text, or the ANSI-BBS filter's or the
// legacy translator's rewrite of the raw bytes, decoded again. A UTF-8 tab's
// bytes are already what the screen takes.
QByteArray SessionPage::screenBytes(const QByteArray &bytes, const QString &plain)
{
    if (!ansiBbs && translator.kind == EmulationTranslator::Kind::Plain)
        return utf8Session ? sessionUtf8ForScreen(utf8Screen, bytes) : plain.toUtf8();
    QByteArray &out = displayBytes;
    out.resize(0);
    out.reserve(bytes.size() + bytes.size() / 4 + 16);  // rewrites grow the stream a little
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (ansiBbs) {
        for (qsizetype i = 0; i < size; ++i)
            filter.step(data[i], out);
        terminal->setIceColours(filter.iceColours || profile.value("iceColours").toBool(false));
        if (cp437)
            return cp437BbsToUnicode(out).toUtf8();
        return utf8Session ? sessionUtf8ForScreen(utf8Screen, out) : displayDecoder->toUnicode(out).toUtf8();
    }
    if (translator.kind == EmulationTranslator::Kind::Wyse) {
        for (qsizetype i = 0; i < size; ++i)
            translator.wyseByte(data[i], out);
    } else {
        for (qsizetype i = 0; i < size; ++i)
            translator.scoByte(data[i], out);
    }
    if (cp437)
        return cp437ToUnicode(out).toUtf8();
    return utf8Session ? sessionUtf8ForScreen(utf8Screen, out) : displayDecoder->toUnicode(out).toUtf8();
}

void SessionPage::queueSftp(const QString &lines)
{
    setProperty("queuedSftp", lines);
}

// After a chunk reached the screen: a password prompt, the SFTP client's prompt
// and an answerback request.
void SessionPage::watchPrompts(const QByteArray &bytes)
{
    setProperty("sensitivePrompt", sessionIsSecretPrompt(capture));

    if (transport && !transport->ready && profile.value("protocol").toString() == QLatin1String("SFTP")
        && capture.contains(QLatin1String("sftp>"))) {
        transport->markReady();
        setStatus(QStringLiteral("Connected — SFTP"));
        const QString queued = property("queuedSftp").toString();
        setProperty("queuedSftp", QString());
        if (!queued.isEmpty())
            send(queued.toUtf8(), false);
    }

    const QString answerback = profile.value("answerback").toString();
    if (!answerback.isEmpty() && bytes.contains('\x05'))
        send(answerback.toUtf8(), false);
}

// The logon sequence: each "expectSend" line is an expected text, a TAB and what to
// send once it shows; at most one line matches per chunk.
void SessionPage::logonStep()
{
    const QString steps = profile.value("expectSend").toString();
    if (steps.isEmpty())
        return;
    const QStringList lines = steps.split('\n', Qt::SkipEmptyParts);
    const int index = property("logonIndex").toInt();
    if (index < 0 || index >= lines.size())
        return;
    const QStringList parts = lines.at(index).split('\t');
    if (parts.size() < 2)
        return;
    const qint64 from = qBound<qint64>(0, qint64(property("logonFrom").toDouble()) - captureStart,
                                       capture.size());
    const QString &expected = parts.at(0);
    const qsizetype found = capture.indexOf(expected, from, Qt::CaseSensitive);
    if (found < 0)
        return;
    QString reply = parts.at(1);
    reply.replace(QLatin1String("\\r"), QLatin1String("\r"));
    reply.replace(QLatin1String("\\n"), QLatin1String("\n"));
    setProperty("logonFrom", double(captureStart + found + expected.size()));
    setProperty("logonIndex", index + 1);
    send(reply.toUtf8(), false);
}

QJsonObject SessionPage::stream(qint64 position) const
{
    if (terminal->locked())
        return QJsonObject{{"error", "Session is locked"}};
    const qint64 end = streamEnd();
    const qint64 start = qBound(captureStart, position, end);
    return QJsonObject{{"start", double(start)},
                       {"end", double(end)},
                       {"text", capture.mid(start - captureStart)},
                       {"truncated", position < captureStart}};
}
