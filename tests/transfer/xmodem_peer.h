#pragma once

// lrzsz's sx, rx, sb or rb on the other end of a pipe pair, talking to one XYmodem
// engine the way a session tab does: every chunk to feed(), a 200 ms tick, every
// Send event's bytes to the program.

#include "transfer/xmodem.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <functional>
#include <limits>

class XmodemPeer {
public:
    explicit XmodemPeer(const QString &program)
        : program(program)
    {
        tickTimer.setInterval(200);
        QObject::connect(&tickTimer, &QTimer::timeout, [this] { handle(engine.tick()); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { received(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { peerLog += process.readAllStandardError(); });
        // A program that exits with the engine still waiting ends the wait too: the
        // engine would only give up after its long deadlines.
        QObject::connect(&process, &QProcess::finished, [this] {
            received();
            loop.quit();
        });
    }

    ~XmodemPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Runs the program in `workingDirectory`, then `begin` starts the engine.
    bool start(const QStringList &arguments, const QString &workingDirectory,
               const std::function<std::vector<XferEvent>(XYmodem &)> &begin)
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) {
            error = program + QStringLiteral(" (lrzsz) is not installed");
            return false;
        }
        process.setWorkingDirectory(workingDirectory);
        process.start(path, arguments);
        if (!process.waitForStarted(5000)) {
            error = program + QStringLiteral(" did not start: ") + process.errorString();
            return false;
        }
        tickTimer.start();
        handle(begin(engine));
        return true;
    }

    QString lastError() const { return error; }

    // Until the engine gave its result and the program exited.
    bool wait(int timeoutMs = 20000)
    {
        if (!ended()) {
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            limit.start(timeoutMs);
            loop.exec();
        }
        if (!ended())
            error = QStringLiteral("no end after %1 ms; engine finished: %2 (%3); %4 said: %5")
                        .arg(timeoutMs)
                        .arg(finished)
                        .arg(text, program, QString::fromLocal8Bit(peerLog.right(600)));
        return ended();
    }

    void handle(const std::vector<XferEvent> &events)
    {
        for (const XferEvent &event : events) {
            ++eventCount;
            if (event.kind == XferEvent::Send) {
                QByteArray out = event.bytes;
                if (towardsPeer)
                    towardsPeer(out);
                if (process.state() == QProcess::Running)
                    process.write(out);
            } else if (event.kind == XferEvent::Progress) {
                progressNames << event.text;
                lastDone = event.done;
                lastTotal = event.total;
                if (onProgress)
                    onProgress(event);
            } else {
                ++finishedCount;
                finishedLast = &event == &events.back();
                finished = true;
                ok = event.ok;
                text = event.text;
                leftover = event.bytes;
                tickTimer.stop();
            }
        }
        checkEnd();
    }

    QString program;
    XYmodem engine;
    QProcess process;
    std::function<void(QByteArray &)> towardsEngine;  // may alter or drop bytes on their way
    std::function<void(QByteArray &)> towardsPeer;
    std::function<void(const XferEvent &)> onProgress;

    bool finished = false;
    bool ok = false;
    bool finishedLast = false;
    int finishedCount = 0;
    int eventCount = 0;
    QString text;
    QStringList progressNames;
    qint64 lastDone = -1;
    qint64 lastTotal = -1;
    QByteArray leftover;
    QByteArray peerLog;

private:
    bool ended() const { return finished && process.state() == QProcess::NotRunning; }

    void checkEnd()
    {
        if (ended())
            loop.quit();
    }

    void received()
    {
        QByteArray chunk = process.readAllStandardOutput();
        if (towardsEngine)
            towardsEngine(chunk);
        if (!finished)
            handle(engine.feed(chunk));
    }

    QEventLoop loop;
    QTimer tickTimer;
    QString error;
};

// Two engines wired back to back, as two terminals over a perfect line would be.
// Time passes only when both sides are waiting: then every armed deadline expires.
class XmodemPair {
public:
    XYmodem sender;
    XYmodem receiver;
    // Either may alter a chunk, or empty it to lose it on the line.
    std::function<void(QByteArray &)> towardsReceiver;
    std::function<void(QByteArray &)> towardsSender;
    qsizetype chunkLimit = 0;  // when set, chunks are cut to at most this many bytes

    std::vector<XferEvent> senderEvents;  // everything but Send events
    std::vector<XferEvent> receiverEvents;
    int silences = 0;

    void run(std::vector<XferEvent> fromSender, std::vector<XferEvent> fromReceiver)
    {
        take(fromSender, senderEvents, toReceiver);
        take(fromReceiver, receiverEvents, toSender);
        while (sender.active() || receiver.active()) {
            if (!toReceiver.isEmpty()) {
                QByteArray chunk = next(toReceiver);
                if (towardsReceiver)
                    towardsReceiver(chunk);
                take(receiver.feed(chunk), receiverEvents, toSender);
            } else if (!toSender.isEmpty()) {
                QByteArray chunk = next(toSender);
                if (towardsSender)
                    towardsSender(chunk);
                take(sender.feed(chunk), senderEvents, toReceiver);
            } else {
                if (++silences > 200)
                    return;
                // The side whose deadline comes first acts first (both on a tie).
                const auto waits = [](const XYmodem &engine) {
                    return engine.active() && engine.deadlineArmed ? engine.deadline.remainingTimeNSecs()
                                                                   : std::numeric_limits<qint64>::max();
                };
                const qint64 first = std::min(waits(sender), waits(receiver));
                for (XYmodem *engine : {&sender, &receiver}) {
                    if (waits(*engine) > first + 1000000)
                        continue;
                    engine->deadline = QDeadlineTimer(0);
                    take(engine->tick(), engine == &sender ? senderEvents : receiverEvents,
                         engine == &sender ? toReceiver : toSender);
                }
            }
        }
    }

    static const XferEvent *finishedOf(const std::vector<XferEvent> &events)
    {
        for (const XferEvent &event : events)
            if (event.kind == XferEvent::Finished)
                return &event;
        return nullptr;
    }

private:
    QByteArray next(QByteArray &queue) const
    {
        if (chunkLimit <= 0 || queue.size() <= chunkLimit) {
            QByteArray all;
            all.swap(queue);
            return all;
        }
        QByteArray head = queue.left(chunkLimit);
        queue.remove(0, chunkLimit);
        return head;
    }

    static void take(const std::vector<XferEvent> &events, std::vector<XferEvent> &kept,
                     QByteArray &line)
    {
        for (const XferEvent &event : events) {
            if (event.kind == XferEvent::Send)
                line += event.bytes;
            else
                kept.push_back(event);
        }
    }

    QByteArray toReceiver;
    QByteArray toSender;
};
