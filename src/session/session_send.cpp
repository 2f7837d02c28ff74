#include "session/session.h"

#include "session/transport.h"
#include "terminal/terminal.h"

#include <QTextCodec>

void SessionPage::send(const QByteArray &bytes, bool queued)
{
    if (profile.value("protocol").toString() == QLatin1String("RDP"))
        return;
    if (terminal->locked() || !transport || !transport->running)
        return;
    if (queued) {
        sendQueue.append(bytes);
        if (!pumpTimer.isActive())
            pump();
        return;
    }
    transmit(bytes, true);
}

void SessionPage::sendBytes(const QByteArray &bytes)
{
    transmit(bytes, false);
}

void SessionPage::transmit(const QByteArray &bytes, bool encode)
{
    // Dropped without a word: a locked tab, no open connection, or a transfer owns the line.
    if (terminal->locked() || !transport || !transport->running || transferOwnsLine())
        return;
    QByteArray sent = bytes;
    if (encode) {
        if (cp437)
            sent = unicodeToCp437(QString::fromUtf8(bytes));
        else if (profile.value("encoding").toString("UTF-8") != QLatin1String("UTF-8"))
            sent = encoder->fromUnicode(QString::fromUtf8(bytes));
    }
    if (stoppingTimer.isActive())
        stoppedKeys.append(sent);
    else
        transport->send(sent);
    lastSendTimer.restart();

    if (profile.value("localEcho").toBool(false)) {
        // Only the screen sees the echo: not the capture, the log or the raw capture.
        if (encode) {
            terminal->feed(bytes);
        } else if (cp437) {
            terminal->feed(cp437ToUnicode(sent).toUtf8());
        } else {
            QTextCodec *codec = QTextCodec::codecForName(profile.value("encoding").toString().toLatin1());
            terminal->feed(codec ? codec->toUnicode(sent).toUtf8() : sent);
        }
    }
    if (recording)
        record(bytes, sent, encode);
    lastActivity = QDateTime::currentDateTime();
}

// One recorded step; a typed secret leaves a single marker however many keys it took.
void SessionPage::record(const QByteArray &typed, const QByteArray &sent, bool encode)
{
    if (property("sensitivePrompt").toBool()) {
        if (recordedSteps.isEmpty() || !recordedSteps.last().toObject().contains("secret"))
            recordedSteps.append(QJsonObject{{"secret", true}});
        return;
    }
    if (encode)
        recordedSteps.append(QJsonObject{{"send", QString::fromUtf8(typed)}});
    else
        recordedSteps.append(QJsonObject{{"bytes", QString::fromLatin1(sent.toBase64())}});
}
