#pragma once

// A real Kermit program on the other end of a pipe (gkermit) or of a pty (C-Kermit
// through socat), talking to one Kermit engine the way a session tab does: start
// detection for downloads, every chunk to the engine, a 200 ms tick.

#include "lrzsz_peer.h"
#include "transfer/kermit.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

class KermitPeer {
public:
    // `program` "gkermit" runs on pipes; "kermit" (C-Kermit) needs a terminal and runs in
    // a pty that socat makes.
    explicit KermitPeer(const QString &program)
        : program(program)
    {
    }

    ~KermitPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Downloads when `uploads` is empty, otherwise uploads them once the peer has spoken.
    bool start(const QStringList &arguments, const QString &workingDirectory)
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) {
            error = program + QStringLiteral(" is not installed");
            return false;
        }
        QString command = path;
        QStringList commandArguments = arguments;
        if (program != QLatin1String("gkermit")) {
            const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
            if (socat.isEmpty()) {
                error = QStringLiteral("socat is not installed");
                return false;
            }
            // socat reads commas and quotes in its address itself: the command line goes
            // into a script, so C-Kermit's comma-separated -C commands arrive whole.
            QString script = QStringLiteral("#!/bin/sh\nexec '") + path + QLatin1Char('\'');
            for (QString argument : arguments)
                script += QStringLiteral(" '") + argument.replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                          + QLatin1Char('\'');
            const QString scriptPath = scriptFolder.filePath(QStringLiteral("peer.sh"));
            if (!scriptFolder.isValid() || !writeFile(scriptPath, script.toUtf8() + '\n')
                || !QFile::setPermissions(scriptPath, QFile::ReadOwner | QFile::ExeOwner)) {
                error = QStringLiteral("could not write ") + scriptPath;
                return false;
            }
            command = socat;
            commandArguments = {QStringLiteral("-"),
                                QStringLiteral("EXEC:%1,pty,raw,echo=0,setsid,ctty").arg(scriptPath)};
        }
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { received(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { peerLog += process.readAllStandardError(); });
        QObject::connect(&ticker, &QTimer::timeout, [this] { handle(engine.tick()); });
        process.setWorkingDirectory(workingDirectory);
        process.start(command, commandArguments);
        if (!process.waitForStarted(5000)) {
            error = program + QStringLiteral(" did not start: ") + process.errorString();
            return false;
        }
        ticker.start(200);
        if (!uploads.isEmpty()) {
            // A pipe keeps what we write until gkermit reads it. In a pty, C-Kermit's own
            // terminal set-up may flush early input: wait until it has spoken, or a second.
            const bool overPipe = program == QLatin1String("gkermit");
            QTimer::singleShot(overPipe ? 0 : 1000, &process, [this] {
                if (!started)
                    beginUpload();
            });
        }
        return true;
    }

    QString lastError() const { return error; }

    // Until the engine reported its result and the program exited.
    bool wait(int timeoutMs = 60000)
    {
        auto ended = [this] { return finished && process.state() == QProcess::NotRunning; };
        if (!ended()) {
            QEventLoop loop;
            QTimer deadline;
            deadline.setSingleShot(true);
            QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (ended())
                    loop.quit();
            });
            deadline.start(timeoutMs);
            check.start(5);
            loop.exec();
        }
        if (!ended())
            error = QStringLiteral("no end after %1 ms; engine finished: %2 (%3); %4 said: %5")
                        .arg(timeoutMs)
                        .arg(finished)
                        .arg(text, program, QString::fromLocal8Bit(peerLog.right(600)));
        return ended();
    }

    QString program;
    Kermit engine;
    QProcess process;
    QTimer ticker;
    QStringList uploads;
    std::function<void(QByteArray &)> towardsEngine;  // may alter bytes on their way
    std::function<void(QByteArray &)> towardsPeer;

    bool started = false;
    bool finished = false;
    bool ok = false;
    QString text;
    QByteArray leftover;
    QByteArray peerLog;     // the peer's own messages (stderr, or pty output after the end)
    QByteArray firstBytes;  // what the peer said before the transfer started
    qsizetype detectedAt = -1;
    QStringList progressNames;
    qint64 lastDone = 0;
    qint64 lastTotal = 0;

private:
    void handle(const std::vector<XferEvent> &events)
    {
        for (const XferEvent &event : events) {
            if (event.kind == XferEvent::Send) {
                QByteArray out = event.bytes;
                if (towardsPeer)
                    towardsPeer(out);
                process.write(out);
            } else if (event.kind == XferEvent::Progress) {
                if (progressNames.isEmpty() || progressNames.last() != event.text)
                    progressNames << event.text;
                lastDone = event.done;
                lastTotal = event.total;
            } else {
                finished = true;
                ok = event.ok;
                text = event.text;
                leftover = event.bytes;
                ticker.stop();
            }
        }
    }

    void beginUpload()
    {
        started = true;
        handle(engine.upload(uploads, firstBytes));
    }

    void received()
    {
        QByteArray chunk = process.readAllStandardOutput();
        if (towardsEngine)
            towardsEngine(chunk);
        if (finished) {
            peerLog += chunk;
            return;
        }
        if (started) {
            handle(engine.feed(chunk));
            return;
        }
        firstBytes += chunk;
        if (!uploads.isEmpty()) {
            beginUpload();
            return;
        }
        detectedAt = Kermit::detect(firstBytes);
        if (detectedAt < 0)
            return;
        started = true;
        handle(engine.receive(firstBytes.mid(detectedAt)));
    }

    QString error;
    QTemporaryDir scriptFolder;
};
