#pragma once

// lrzsz's sz or rz on the other end of a pipe pair, talking to one Zmodem engine
// the way a session tab does: start detection first, then every chunk to the engine.

#include "transfer/zmodem.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

class LrzszPeer {
public:
    explicit LrzszPeer(const QString &program)
        : program(program)
    {
    }

    // Starts the program in `workingDirectory`; a missing program is an error naming it.
    bool start(const QStringList &arguments, const QString &workingDirectory)
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) {
            error = program + QStringLiteral(" (lrzsz) is not installed");
            return false;
        }
        engine.onSend = [this](const QByteArray &bytes) {
            QByteArray out = bytes;
            if (towardsPeer)
                towardsPeer(out);
            process.write(out);
        };
        engine.onProgress = [this](const QString &name, qint64 done, qint64 total) {
            progressName = name;
            if (onProgress)
                onProgress(done, total);
        };
        engine.onFinished = [this](bool ok, const QString &text, const QByteArray &rest) {
            finished = true;
            this->ok = ok;
            this->text = text;
            leftover = rest;
        };
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { received(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { peerLog += process.readAllStandardError(); });
        process.setWorkingDirectory(workingDirectory);
        process.start(path, arguments);
        if (!process.waitForStarted(5000)) {
            error = program + QStringLiteral(" did not start: ") + process.errorString();
            return false;
        }
        return true;
    }

    QString lastError() const { return error; }

    // Until the engine reported its result and the program exited. Runs a real event
    // loop: QTest::qWaitFor sleeps 10 ms per turn, which would throttle the transfer.
    bool wait(int timeoutMs = 60000)
    {
        if (!(finished && process.state() == QProcess::NotRunning)) {
            QEventLoop loop;
            QTimer deadline;
            deadline.setSingleShot(true);
            QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
            QTimer check;  // the end can come from either side, in either order
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (finished && process.state() == QProcess::NotRunning)
                    loop.quit();
            });
            deadline.start(timeoutMs);
            check.start(5);
            loop.exec();
        }
        const bool ended = finished && process.state() == QProcess::NotRunning;
        if (!ended)
            error = QStringLiteral("no end after %1 ms; engine finished: %2; %3 said: %4")
                        .arg(timeoutMs)
                        .arg(finished)
                        .arg(program, QString::fromLocal8Bit(peerLog.right(600)));
        return ended;
    }

    ~LrzszPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString program;
    Zmodem engine;
    QProcess process;
    QStringList uploads;                              // what the engine sends when the peer receives
    std::function<void(QByteArray &)> towardsEngine;  // may alter bytes on their way
    std::function<void(QByteArray &)> towardsPeer;
    std::function<void(qint64 done, qint64 total)> onProgress;

    Zmodem::Start started = Zmodem::None;
    bool finished = false;
    bool ok = false;
    QString text;
    QString progressName;
    QByteArray leftover;
    QByteArray afterwards;  // peer output once the engine was done
    QByteArray peerLog;

private:
    void received()
    {
        QByteArray chunk = process.readAllStandardOutput();
        if (towardsEngine)
            towardsEngine(chunk);
        if (finished) {
            afterwards += chunk;
            return;
        }
        if (started != Zmodem::None) {
            engine.feed(chunk);
            return;
        }
        waiting += chunk;
        Zmodem::Start kind = Zmodem::None;
        const int at = Zmodem::detect(waiting, &kind);
        if (at < 0)
            return;
        started = kind;
        if (kind == Zmodem::Download)
            engine.receive(waiting.mid(at));
        else
            engine.upload(uploads, waiting.mid(at));
    }

    QByteArray waiting;
    QString error;
};

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
