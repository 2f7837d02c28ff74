/*
 * Brings a tab's connection up from its profile and takes it down again. connectSession clears
 * what the last connection left, looks up the credential, may wait for the vault, and passes on to
 * connectWith, which makes the transport, wires its callbacks, runs the pre-connect program and
 * starts it. The flag connecting and the counter connectAttempt are shared by these steps. The old
 * transport must be retired before a new one is stored, or its callbacks would go on reaching the
 * tab.
 */
#include "session/session.h"
#include "session/transport_serial.h"
#include "session/transport_socket.h"

#include "app/child_start.h"
#include "app/config.h"
#include "app/log_names.h"
#include "app/session_credentials.h"
#include "app/vault.h"
#include "session/transport_pty.h"
#include "ssh/ssh_options.h"
#include "terminal/terminal.h"

#include <QJsonArray>
#include <QProcess>

namespace {

QString credentialText(const QString &value, const QString &rest)
{
    return QStringLiteral("Credential \"") + value + QStringLiteral("\"") + rest;
}

} // namespace

void SessionPage::connectSession()
{
    reconnectTimer.stop();
    connecting = false;
    // reconnectTimeout sets autoReconnecting just before it calls; any other connect begins with
    // no past success, so transportEnded will not retry it until it has succeeded once.
    if (!autoReconnecting) {
        everConnected = false;
        reconnectAttempts = 0;
    }
    autoReconnecting = false;
    connectTimer.start();
    setProperty("logonIndex", 0);

    // captureStart is the stream position of the capture's first character, so it moves on by what
    // is dropped: 1000 with 200 characters held becomes 1200. logonFrom takes the same value,
    // which keeps logonStep from matching text of the last connection.
    captureStart += capture.size();
    capture.clear();
    connectStart = captureStart;
    setProperty("logonFrom", double(connectStart));

    stopTransfers(QStringLiteral("Transfer cancelled."));
    retireTransport();
    userClosed = false;
    setStatus(QStringLiteral("Connecting…"));

    const QString protocol = profile.value("protocol").toString();
    const quint64 attempt = ++connectAttempt;
    // Without an RDP maker the connect is refused in makeTransport, so no credential is looked up
    // and no vault prompt appears for it.
    const QString name = protocol == QLatin1String("RDP") && !makeRdpTransport
        ? QString()
        : sessionCredentialReference(profile);
    if (name.isEmpty()) {
        connectWith({}, {});
        return;
    }
    const QJsonObject credential = credentialRecord(*config, name);
    if (credential.isEmpty()) {
        setStatus(credentialText(name, QStringLiteral(" was not found. Check Tools → Manage credentials.")));
        return;
    }
    if (!credential.value("hasSecret").toBool()) {
        connectWith(credential, {});
        return;
    }
    // A locked wallet waits for its unlock prompt; the tab waits connecting, and a
    // disconnect or a newer connect meanwhile drops the answer.
    connecting = true;
    vaultRead(credential.value("id").toString(), this,
              [this, attempt, credential, name](const QString &secret, const QString &error) {
                  // Both tests are needed: a newer connect may set connecting again but has
                  // another number, while a disconnect clears connecting and leaves the number
                  // alone. If attempt 4 waits and attempt 5 begins, the answer for 4 is dropped
                  // here.
                  if (attempt != connectAttempt || !connecting)
                      return;
                  connecting = false;
                  if (!error.isEmpty()) {
                      setStatus(credentialText(name, QStringLiteral(": ") + error));
                      return;
                  }
                  connectWith(credential, secret);
              });
}

// The rest of a connect, once the credential and its secret are known (both empty
// when the session names none).
void SessionPage::connectWith(const QJsonObject &credential, const QString &secret)
{
    const QString protocol = profile.value("protocol").toString();
    QString fallbackNotice;
    transport = makeTransport(protocol, fallbackNotice, secret);
    if (!transport)
        return;
    // Wired before start, since a transport can end inside it and transportEnded must hear of
    // that.
    installTransportCallbacks(transport);
    if (!runPreConnect())
        return;

    // A copy, so the credential's name and secret reach the transport without entering the tab's
    // own profile.
    QJsonObject session = profile;
    if (protocol == QLatin1String("RLogin") && !credential.isEmpty()) {
        const QString username = credentialUserName(credential);
        if (!username.isEmpty())
            session["username"] = username;
        if (credential.value("hasSecret").toBool())
            session["rloginClientUser"] = secret;
    }
    // Set before start because transportEnded clears it: finding it false afterwards is how an end
    // inside start shows.
    connecting = true;
    transport->start(session, config->dir, terminal->columns(), terminal->rows());
    if (!connecting)
        return;  // it ended inside start, and transportEnded has said why
    afterStart(fallbackNotice);
}

// Returns null, with the reason on the status line, when this tab cannot connect.
Transport *SessionPage::makeTransport(const QString &protocol, QString &fallbackNotice, const QString &secret)
{
    if (protocol == QLatin1String("SSH2")) {
        if (profile.value("sshEngine").toString("Built-in (libssh)") == QLatin1String("OpenSSH"))
            return new PtyTransport(this);
        const QString gap = sshUnsupported(profile);
        if (!gap.isEmpty()) {
            fallbackNotice = QStringLiteral("Using OpenSSH for this session: the built-in engine does not support ")
                             + gap + QStringLiteral(" yet.");
            return new PtyTransport(this);
        }
        return makeBuiltInSsh();
    }
    if (protocol == QLatin1String("Local Shell") || protocol == QLatin1String("SFTP"))
        return new PtyTransport(this);
    if (protocol == QLatin1String("Telnet"))
        return new SocketTransport(SocketTransport::Mode::Telnet, this);
    if (protocol == QLatin1String("RLogin"))
        return new SocketTransport(SocketTransport::Mode::RLogin, this);
    if (protocol == QLatin1String("Raw TCP"))
        return new SocketTransport(SocketTransport::Mode::Raw, this);
    if (protocol == QLatin1String("Serial"))
        return new SerialTransport(this);
    if (protocol == QLatin1String("RDP")) {
        if (!makeRdpTransport) {
            setStatus(QStringLiteral("Remote desktop sessions are not available yet."));
            return nullptr;
        }
        return makeRdpTransport(*this, secret);
    }
    setStatus(QStringLiteral("Unsupported protocol: ") + protocol);
    return nullptr;
}

// Deleted later: a new transport may come inside one of the old one's own calls.
void SessionPage::retireTransport()
{
    if (!transport)
        return;
    // The callbacks go before stop, so an end reported from inside it cannot run transportEnded
    // and start a reconnect for a transport being replaced.
    transport->onData = nullptr;
    transport->onStatus = nullptr;
    transport->onFinished = nullptr;
    transport->transferActive = nullptr;
    transport->stop();
    transport->deleteLater();
    transport = nullptr;
}

// Puts a ready-made transport in the tab without starting it. Its end just shows the reason:
// transportEnded is not called, so there is no reconnect and no closing of the tab.
void SessionPage::installToolTransport(Transport *made)
{
    retireTransport();
    userClosed = false;
    toolRun = true;
    transport = made;
    made->onData = [this](const QByteArray &bytes) { receive(bytes); };
    made->onStatus = [this](const QString &text) { setStatus(text); };
    made->onFinished = [this, made](int, const QString &reason) {
        if (transport == made)
            setStatus(reason);
    };
}

void SessionPage::installTransportCallbacks(Transport *made)
{
    made->onData = [this](const QByteArray &bytes) { receive(bytes); };
    made->onStatus = [this](const QString &text) { setStatus(text); };
    made->transferActive = [this] { return transferOwnsLine(); };
    made->onFinished = [this, made](int code, const QString &reason) {
        // Only the first end of the current transport counts. Clearing the callback
        // destroys this closure, so nothing captured is touched after that.
        if (transport != made)
            return;
        SessionPage *page = this;
        const QString why = reason;
        made->onFinished = nullptr;
        page->transportEnded(code, why);
    };
}

// The session's own program, started and left to run before the connection opens.
bool SessionPage::runPreConnect()
{
    // splitCommand keeps quoted words whole, so a program path with spaces must be quoted. An
    // empty setting gives no words and counts as success.
    const QStringList words = QProcess::splitCommand(profile.value("preConnect").toString());
    if (words.isEmpty())
        return true;
    QString error;
    if (childStartDetached(words.first(), words.mid(1), error))
        return true;
    setStatus(QStringLiteral("Pre-connect program could not start."));
    return false;
}

void SessionPage::afterStart(const QString &fallbackNotice)
{
    if (!fallbackNotice.isEmpty() && onMessage)
        onMessage(fallbackNotice);
    lastActivity = QDateTime::currentDateTime();
    lastSendTimer.restart();
    // The tick is the idle time held to 1 to 30 seconds: 300 gives 30 s, 5 gives 5 s, 0 gives 1 s.
    // idleCheck compares the real quiet time with the setting, so ticks that come well before it
    // send nothing.
    idleTimer.start(qBound(1, profile.value("idleSeconds").toInt(300), 30) * 1000);
    if (profile.value("logOnConnect").toBool(false))
        (void)startLog(QString());
    if (profile.value("initialCR").toBool(false)) {
        QTimer::singleShot(200, this, [this] {
            if (transport && transport->running && transport->ready)
                send(QByteArray("\r"), false);
        });
    }
    if (!profile.value("logonScript").toString().isEmpty()) {
        QTimer::singleShot(500, this, [this] {
            if (!onAction)
                return;
            logonScriptRunning = true;
            onAction(this, QStringLiteral("Run Script\t") + profile.value("logonScript").toString());
            logonScriptRunning = false;
        });
    }
}

// Does the winding up itself, because dropping onFinished keeps transportEnded from running.
// Clearing connecting also makes a pending vault answer void. The stopped transport stays in place
// until the next connect retires it.
void SessionPage::disconnectSession()
{
    stopTransfers(QStringLiteral("Transfer cancelled."));
    userClosed = true;
    connecting = false;
    reconnectTimer.stop();
    idleTimer.stop();
    pumpTimer.stop();
    sendQueue.clear();
    waitingForPrompt = false;
    stopScript();
    if (transport) {
        transport->onFinished = nullptr;
        transport->stop();
    }
    if (logFile.isOpen()) {
        // writeLog does not look at logPaused, so this line is written even to a paused log; it
        // has to come before stopLog closes the file.
        const QString line = profile.value("logDisconnect").toString();
        if (!line.isEmpty())
            writeLog(expandLogName(line, profile).toUtf8() + '\n');
        stopLog();
    }
    logPaused = false;
    setStatus(QStringLiteral("Disconnected"));
}
