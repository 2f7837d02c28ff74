#pragma once

// A real transfer program (lrzsz, gkermit, C-Kermit) on the other end of a pipe pair, or
// of a pty that socat makes, talking to one engine the way a session tab does: every
// chunk it writes goes to the engine, every byte the engine produces goes to it.

#include "event_loop_wait.h"
#include "file_bytes.h"
#include "transfer/kermit.h"
#include "transfer/xmodem.h"
#include "transfer/zmodem.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <vector>

class EnginePeer {
public:
    EnginePeer(const EnginePeer &) = delete;
    EnginePeer &operator=(const EnginePeer &) = delete;

    virtual ~EnginePeer()
    {
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString lastError() const { return error; }

    // Until the engine gave its result and the program exited.
    bool wait(int timeoutMs = 60000)
    {
        (void)waitInEventLoop([this] { return ended(); }, timeoutMs);
        if (!ended())
            error = QStringLiteral("no end after %1 ms; engine finished: %2 (%3); %4 said: %5")
                        .arg(timeoutMs)
                        .arg(finished)
                        .arg(text, program, QString::fromLocal8Bit((peerLog + afterwards).right(600)));
        return ended();
    }

    QString program;
    QProcess process;
    std::function<void(QByteArray &)> towardsEngine;  // may alter or drop bytes on their way
    std::function<void(QByteArray &)> towardsPeer;

    bool finished = false;
    bool ok = false;
    QString text;
    QByteArray leftover;
    QByteArray peerLog;     // the program's standard error
    QByteArray afterwards;  // what the program wrote once the engine was done

protected:
    // `package` names what to install when the program is missing.
    EnginePeer(const QString &program, const QString &package)
        : program(program), package(package)
    {
    }

    // Runs the program in `workingDirectory`, in a pty when `inPty`.
    bool launch(const QStringList &arguments, const QString &workingDirectory, bool inPty = false)
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) {
            error = program + package + QStringLiteral(" is not installed");
            return false;
        }
        QString command = path;
        QStringList commandArguments = arguments;
        if (inPty && !ptyCommand(path, arguments, command, commandArguments))
            return false;
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { received(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { peerLog += process.readAllStandardError(); });
        QObject::connect(&process, &QProcess::finished, [this] { received(); });
        process.setWorkingDirectory(workingDirectory);
        process.start(command, commandArguments);
        if (!process.waitForStarted(5000)) {
            error = program + QStringLiteral(" did not start: ") + process.errorString();
            return false;
        }
        return true;
    }

    // One chunk from the program while the engine has not finished.
    virtual void fromPeer(const QByteArray &chunk) = 0;
    // What the terminal gets of a chunk once the engine was done.
    virtual QByteArray afterEnd(const QByteArray &chunk) { return chunk; }

    void toPeer(const QByteArray &bytes)
    {
        QByteArray out = bytes;
        if (towardsPeer)
            towardsPeer(out);
        if (process.state() == QProcess::Running)
            process.write(out);
    }

    void finish(bool success, const QString &result, const QByteArray &rest)
    {
        finished = true;
        ok = success;
        text = result;
        leftover = rest;
    }

    QString error;

private:
    bool ended() const { return finished && process.state() == QProcess::NotRunning; }

    void received()
    {
        QByteArray chunk = process.readAllStandardOutput();
        if (towardsEngine)
            towardsEngine(chunk);
        if (finished)
            afterwards += afterEnd(chunk);
        else if (!chunk.isEmpty())
            fromPeer(chunk);
    }

    // socat reads commas and quotes in its address itself: the command line goes into a
    // script, so C-Kermit's comma-separated -C commands arrive whole.
    bool ptyCommand(const QString &path, const QStringList &arguments, QString &command,
                    QStringList &commandArguments)
    {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty()) {
            error = QStringLiteral("socat is not installed");
            return false;
        }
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
        return true;
    }

    QString package;
    QTemporaryDir scriptFolder;
};

// lrzsz's sz or rz with a Zmodem engine: start detection first, then every chunk to it.
class LrzszPeer : public EnginePeer {
public:
    explicit LrzszPeer(const QString &program)
        : EnginePeer(program, QStringLiteral(" (lrzsz)"))
    {
        engine.onSend = [this](const QByteArray &bytes) { toPeer(bytes); };
        engine.onProgress = [this](const QString &name, qint64 done, qint64 total) {
            progressName = name;
            if (onProgress)
                onProgress(done, total);
        };
        engine.onFinished = [this](bool success, const QString &result, const QByteArray &rest) {
            finish(success, result, rest);
        };
    }

    bool start(const QStringList &arguments, const QString &workingDirectory)
    {
        return launch(arguments, workingDirectory);
    }

    Zmodem engine;
    QStringList uploads;  // what the engine sends when the peer receives
    std::function<void(qint64 done, qint64 total)> onProgress;
    Zmodem::Start started = Zmodem::None;
    QString progressName;

private:
    // A cancelled engine hears the program out: its late frames are no one's text.
    QByteArray afterEnd(const QByteArray &chunk) override { return engine.heardAfterCancel(chunk); }

    void fromPeer(const QByteArray &chunk) override
    {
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
};

// An event-driven engine (Xmodem, Ymodem, Kermit): every chunk to feed(), a 200 ms tick,
// every Send event's bytes to the program.
template <typename Engine>
class XferPeer : public EnginePeer {
public:
    Engine engine;
    std::function<void(const XferEvent &)> onProgress;

    // What the owner does with a list the engine returned.
    void handle(const std::vector<XferEvent> &events)
    {
        for (const XferEvent &event : events) {
            ++eventCount;
            if (event.kind == XferEvent::Send) {
                toPeer(event.bytes);
            } else if (event.kind == XferEvent::Progress) {
                progressNames << event.text;
                lastDone = event.done;
                lastTotal = event.total;
                if (onProgress)
                    onProgress(event);
            } else if (event.kind == XferEvent::Show) {
                shown += event.bytes;
            } else {
                ++finishedCount;
                finishedLast = &event == &events.back();
                finish(event.ok, event.text, event.bytes);
                ticker.stop();
            }
        }
    }

    bool finishedLast = false;  // the Finished event closed its list
    int finishedCount = 0;
    QByteArray shown;  // what the program printed between its packets
    int eventCount = 0;
    QStringList progressNames;
    qint64 lastDone = -1;
    qint64 lastTotal = -1;

protected:
    XferPeer(const QString &program, const QString &package)
        : EnginePeer(program, package)
    {
        ticker.setInterval(200);
        QObject::connect(&ticker, &QTimer::timeout, [this] { handle(engine.tick()); });
    }

    bool launchTicking(const QStringList &arguments, const QString &workingDirectory, bool inPty = false)
    {
        if (!launch(arguments, workingDirectory, inPty))
            return false;
        ticker.start();
        return true;
    }

    void fromPeer(const QByteArray &chunk) override { handle(engine.feed(chunk)); }

    QTimer ticker;
};

// lrzsz's sx, rx, sb or rb with an XYmodem engine that `begin` starts.
class XmodemPeer : public XferPeer<XYmodem> {
public:
    explicit XmodemPeer(const QString &program)
        : XferPeer(program, QStringLiteral(" (lrzsz)"))
    {
    }

    bool start(const QStringList &arguments, const QString &workingDirectory,
               const std::function<std::vector<XferEvent>(XYmodem &)> &begin)
    {
        if (!launchTicking(arguments, workingDirectory))
            return false;
        handle(begin(engine));
        return true;
    }
};

// gkermit on pipes, or C-Kermit ("kermit", which needs a terminal) in a pty. Downloads
// start at the peer's Send-Init; uploads start once the peer has spoken.
class KermitPeer : public XferPeer<Kermit> {
public:
    explicit KermitPeer(const QString &program)
        : XferPeer(program, QString())
    {
    }

    // Downloads when `uploads` is empty, otherwise uploads them.
    bool start(const QStringList &arguments, const QString &workingDirectory)
    {
        const bool overPipe = program == QLatin1String("gkermit");
        if (!launchTicking(arguments, workingDirectory, !overPipe))
            return false;
        if (!uploads.isEmpty()) {
            // A pipe keeps what we write until gkermit reads it. In a pty, C-Kermit's own
            // terminal set-up may flush early input: wait until it has spoken, or a second.
            QTimer::singleShot(overPipe ? 0 : 1000, &process, [this] {
                if (!started)
                    beginUpload();
            });
        }
        return true;
    }

    QStringList uploads;
    bool started = false;
    QByteArray firstBytes;  // what the peer said before the transfer started
    qsizetype detectedAt = -1;

private:
    void beginUpload()
    {
        started = true;
        handle(engine.upload(uploads, firstBytes));
    }

    void fromPeer(const QByteArray &chunk) override
    {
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
};
