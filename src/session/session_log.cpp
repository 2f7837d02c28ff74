/*
 * Keeps the session's log: the path is expanded from a pattern, the bytes are stripped of escape
 * sequences unless the log is raw, and writes are buffered and flushed on a timer. The filter's
 * state lives in the page, not in writeLog, because a sequence or a line may be split between two
 * chunks. A refused write or flush goes through logFailed, which closes the file, so a caller that
 * has written must look at whether it is still open.
 */
#include "session/session.h"

#include "app/log_names.h"

#include <QDir>
#include <QFileInfo>

bool SessionPage::startTextLog(const QString &path)
{
    profile.insert("logRaw", false);
    return startLog(path);
}

bool SessionPage::startLog(const QString &name)
{
    if (profile.value("protocol").toString() == QLatin1String("RDP")) {
        if (onMessage)
            onMessage(QStringLiteral("Logging is not available on RDP tabs."));
        return false;
    }
    const QString pattern = name.isEmpty() ? profile.value("logPath").toString() : name;
    // A given name wins over the logPath setting. With neither, the call ends here and a log
    // already open goes on.
    if (pattern.isEmpty())
        return false;
    stopLog();

    const QString path = QFileInfo(expandLogName(pattern, profile)).absoluteFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (onMessage)
            onMessage(QStringLiteral("Cannot create log directory."));
        return false;
    }
    // Buffered: a flood of small chunks costs a write call per buffer, not per chunk.
    // The buffer is flushed within logFlushMs, so a full disk still shows soon.
    logFile.setFileName(path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly
        | (profile.value("logAppend").toBool(true) ? QIODevice::Append : QIODevice::Truncate);
    // A log holds what the user typed and saw: a new one is the owner's alone.
    if (!logFile.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (onMessage)
            onMessage(logFile.errorString());
        return false;
    }
    logFileName = path;
    lostLog.clear();
    // Set before the connect line is written: writeLog compares it with today, and an old date
    // would make it rotate again and call back into startLog.
    logDate = QDate::currentDate();
    logEscapeState = LogEscape::Text;
    logAtLineStart = true;
    logPaused = false;

    const QString connectLine = profile.value("logConnect").toString();
    if (!connectLine.isEmpty())
        writeLog(expandLogName(connectLine, profile).toUtf8() + '\n');
    if (onChanged)
        onChanged();
    // Not simply true: writing the connect line may have failed and closed the file.
    return logFile.isOpen();
}

void SessionPage::writeLog(const QByteArray &bytes)
{
    if (!logFile.isOpen())
        return;
    if (profile.value("logRotate").toBool(false) && QDate::currentDate() != logDate) {
        const QString rotated = profile.value("logPath").toString();
        stopLog();
        if (!startLog(rotated))
            return;
    }

    QByteArray output;
    if (profile.value("logRaw").toBool(false)) {
        output = bytes;
    } else {
        output.reserve(bytes.size());
        for (const char byte : bytes) {
            // Unsigned, because where char is signed a byte of 0x80 or above would be negative,
            // and the test against 0x20 would drop UTF-8 text.
            const auto value = static_cast<unsigned char>(byte);
            // ESC [ 3 1 m o k leaves "ok": ESC gives Escape, [ gives Csi, 3 and 1 lie below 0x40
            // and stay in it, m ends it, and o and k are text.
            switch (logEscapeState) {
            case LogEscape::Escape:
                logEscapeState = value == '[' ? LogEscape::Csi : value == ']' ? LogEscape::Osc : LogEscape::Text;
                continue;
            case LogEscape::Csi:
                if (value >= 0x40 && value <= 0x7E)
                    logEscapeState = LogEscape::Text;
                continue;
            case LogEscape::Osc:
                if (value == 0x07)
                    logEscapeState = LogEscape::Text;
                else if (value == 0x1B)
                    logEscapeState = LogEscape::OscEscape;
                continue;
            case LogEscape::OscEscape:
                logEscapeState = value == '\\' ? LogEscape::Text : LogEscape::Osc;
                continue;
            case LogEscape::Text:
                break;
            }
            if (value == 0x1B) {
                logEscapeState = LogEscape::Escape;
                continue;
            }
            if (value < 0x20 && value != '\t' && value != '\n' && value != '\r')
                continue;
            // The stamp and prefix wait for the line's first kept byte, so they tell when the line
            // began and not when the one before ended.
            if (logAtLineStart) {
                if (profile.value("logTimestamp").toBool(false))
                    output += QDateTime::currentDateTime()
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
                                  .toUtf8();
                const QString prefix = profile.value("logLinePrefix").toString();
                if (!prefix.isEmpty())
                    output += expandLogName(prefix, profile).toUtf8();
                logAtLineStart = false;
            }
            output += byte;
            if (value == '\n')
                logAtLineStart = true;
        }
    }
    if (output.isEmpty())
        return;
    if (logFile.write(output) != output.size()) {
        logFailed();
        return;
    }
    // A running timer is left alone; restarting it on each chunk would let a steady stream put the
    // flush off.
    if (!logFlushTimer.isActive())
        logFlushTimer.start(logFlushMs);
}

void SessionPage::flushLog()
{
    if (logFile.isOpen() && !logFile.flush())
        logFailed();
}

// The bytes that could not be written are gone; the file is closed without
// another try, so the reason is told once.
void SessionPage::logFailed()
{
    // Read before close, which can reset the error text.
    lostLog = logFileName + QStringLiteral(": ") + logFile.errorString();
    logFlushTimer.stop();
    logFile.close();
    logPaused = false;
    if (onMessage)
        onMessage(QStringLiteral("Logging stopped: ") + lostLog);
}

// The last second of output is still buffered: a disk that refuses it is told
// as any failed write is, whichever road closes the log.
bool SessionPage::stopLog()
{
    logFlushTimer.stop();
    logPaused = false;
    if (!logFile.isOpen())
        return true;
    if (!logFile.flush()) {
        logFailed();
        return false;
    }
    logFile.close();
    return true;
}

void SessionPage::setLogPaused(bool paused)
{
    // The file stays open; showReceived skips it while paused, and what comes in meanwhile is not
    // logged later.
    logPaused = paused;
}
