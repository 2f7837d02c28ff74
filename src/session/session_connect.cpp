#include "session/session.h"
#include "session/transport_serial.h"
#include "session/transport_socket.h"

#include "app/child_start.h"
#include "app/config.h"
#include "app/log_names.h"
#include "app/vault.h"
#include "session/transport_pty.h"
#include "ssh/ssh_libssh.h"
#include "terminal/terminal.h"

#include <QJsonArray>
#include <QProcess>

namespace {

QString credentialText(const QString &value, const QString &rest)
{
    return QStringLiteral("Credential \"") + value + QStringLiteral("\"") + rest;
}

// The first credential record whose "name" is the value, else the first whose "id" is.
QJsonObject findCredential(const QJsonArray &credentials, const QString &value)
{
    for (const QJsonValue &item : credentials) {
        if (item.toObject().value("name").toString() == value)
            return item.toObject();
    }
    for (const QJsonValue &item : credentials) {
        if (item.toObject().value("id").toString() == value)
            return item.toObject();
    }
    return {};
}

// The credential a session names and, when it has one, its secret from the vault.
// False with the status text in `problem` when it is missing or the vault fails.
bool readCredential(const QJsonArray &credentials, const QString &value, QJsonObject &credential,
                    QString &secret, QString &problem)
{
    credential = findCredential(credentials, value);
    if (credential.isEmpty()) {
        problem = credentialText(value, QStringLiteral(" was not found. Check Tools → Manage credentials."));
        return false;
    }
    if (!credential.value("hasSecret").toBool())
        return true;
    QString error;
    secret = vaultRead(credential.value("id").toString(), error);
    if (!error.isEmpty()) {
        problem = credentialText(value, QStringLiteral(": ") + error);
        return false;
    }
    return true;
}

} // namespace

void SessionPage::connectSession()
{
    reconnectTimer.stop();
    connecting = false;
    if (!autoReconnecting) {
        everConnected = false;
        reconnectAttempts = 0;
    }
    autoReconnecting = false;
    connectTimer.start();
    setProperty("logonIndex", 0);

    captureStart += capture.size();
    capture.clear();
    connectStart = captureStart;
    setProperty("logonFrom", double(connectStart));

    stopTransfers(QStringLiteral("Transfer cancelled."));
    if (transport) {
        // Deleted later: this connect may run inside one of the old transport's own calls.
        transport->onData = nullptr;
        transport->onStatus = nullptr;
        transport->onFinished = nullptr;
        transport->stop();
        transport->deleteLater();
        transport = nullptr;
    }
    userClosed = false;
    setStatus(QStringLiteral("Connecting…"));

    const QString protocol = profile.value("protocol").toString();
    QString fallbackNotice;
    transport = makeTransport(protocol, fallbackNotice);
    if (!transport)
        return;
    installTransportCallbacks(transport);
    if (!runPreConnect())
        return;

    QJsonObject session = profile;
    if (protocol == QLatin1String("RLogin") && !resolveRloginCredential(session))
        return;
    connecting = true;
    transport->start(session, config->dir, terminal->columns, terminal->rows);
    if (!connecting)
        return;  // it ended inside start, and transportEnded has said why
    afterStart(fallbackNotice);
}

// Returns null, with the reason on the status line, when this tab cannot connect.
Transport *SessionPage::makeTransport(const QString &protocol, QString &fallbackNotice)
{
    if (protocol == QLatin1String("SSH2")) {
        if (profile.value("sshEngine").toString("Built-in (libssh)") == QLatin1String("OpenSSH"))
            return new PtyTransport(this);
        const QString gap = LibsshTransport::unsupported(profile);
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
        return new SocketTransport(SocketTransport::Telnet, this);
    if (protocol == QLatin1String("RLogin"))
        return new SocketTransport(SocketTransport::RLogin, this);
    if (protocol == QLatin1String("Raw TCP"))
        return new SocketTransport(SocketTransport::Raw, this);
    if (protocol == QLatin1String("Serial"))
        return new SerialTransport(this);
    if (protocol == QLatin1String("RDP")) {
        if (!makeRdpTransport) {
            setStatus(QStringLiteral("Remote desktop sessions are not available yet."));
            return nullptr;
        }
        QString password;
        if (!resolveRdpPassword(password))
            return nullptr;
        return makeRdpTransport(*this, password);
    }
    setStatus(QStringLiteral("Unsupported protocol: ") + protocol);
    return nullptr;
}

void SessionPage::installTransportCallbacks(Transport *made)
{
    made->onData = [this](const QByteArray &bytes) { receive(bytes); };
    made->onStatus = [this](const QString &text) { setStatus(text); };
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

bool SessionPage::resolveRloginCredential(QJsonObject &session)
{
    const QString value = session.value("rloginCredential").toString().trimmed();
    if (value.isEmpty())
        return true;
    QJsonObject credential;
    QString secret, problem;
    if (!readCredential(config->root.value("credentials").toArray(), value, credential, secret, problem)) {
        setStatus(problem);
        return false;
    }
    const QString username = credential.value("username").toString();
    if (!username.isEmpty())
        session["username"] = username;
    if (credential.value("hasSecret").toBool())
        session["rloginClientUser"] = secret;
    return true;
}

// The secret of the session's "rdpCredential", when it names one with a secret.
bool SessionPage::resolveRdpPassword(QString &password)
{
    const QString value = profile.value("rdpCredential").toString().trimmed();
    if (value.isEmpty())
        return true;
    QJsonObject credential;
    QString problem;
    if (!readCredential(config->root.value("credentials").toArray(), value, credential, password, problem)) {
        setStatus(problem);
        return false;
    }
    return true;
}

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
        const QString line = profile.value("logDisconnect").toString();
        if (!line.isEmpty())
            writeLog(expandLogName(line, profile).toUtf8() + '\n');
        stopLog();
    }
    logPaused = false;
    setStatus(QStringLiteral("Disconnected"));
}
