#include "window/window.h"

#include <QMessageBox>
#include <QUrl>

namespace {

struct ConnectScheme {
    const char *scheme;
    const char *protocol;
    int port;
};

// Raw TCP has no port of its own; 22 keeps "tcp://host" meaning the usual SSH port.
constexpr ConnectScheme connectSchemes[] = {
    {"ssh", "SSH2", 22},      {"ssh2", "SSH2", 22},       {"sftp", "SFTP", 22},  {"telnet", "Telnet", 23},
    {"rlogin", "RLogin", 513}, {"tcp", "Raw TCP", 22},    {"raw", "Raw TCP", 22}, {"rdp", "RDP", 3389},
};

const ConnectScheme *connectFindScheme(const QString &scheme)
{
    for (const ConnectScheme &entry : connectSchemes) {
        if (scheme == QLatin1String(entry.scheme))
            return &entry;
    }
    return nullptr;
}

// The first saved session named `text`, or whose folder, "/" and name make `text`.
QJsonObject connectSavedMatch(const QJsonArray &sessions, const QString &text)
{
    for (const QJsonValue &value : sessions) {
        const QJsonObject session = value.toObject();
        const QString name = session.value("name").toString();
        if (name == text || session.value("folder").toString() + QLatin1Char('/') + name == text)
            return session;
    }
    return QJsonObject();
}

} // namespace

void MainWindow::connectText(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return;

    // A saved name wins over URI parsing, even a name that looks like a URI.
    if (const QJsonObject saved = connectSavedMatch(config.sessions(), text); !saved.isEmpty()) {
        open(saved, true, nullptr);
        return;
    }

    const QString title = QStringLiteral("Connect");
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("ssh://") + text,
                   QUrl::TolerantMode);
    const QString host = url.host(QUrl::FullyDecoded);
    if (!url.isValid() || host.isEmpty()) {
        QMessageBox::warning(this, title,
                             QStringLiteral("Enter a hostname or a supported URI such as ssh://user@host:22."));
        return;
    }
    const ConnectScheme *scheme = connectFindScheme(url.scheme().toLower());
    if (!scheme) {
        QMessageBox::warning(this, title, QStringLiteral("Unsupported protocol URI."));
        return;
    }

    QJsonObject record = config.effective(QJsonObject());
    record.insert("protocol", QLatin1String(scheme->protocol));
    record.insert("host", host);
    record.insert("port", url.port(scheme->port));
    const QString user = url.userName(QUrl::FullyDecoded);
    if (!user.isEmpty())
        record.insert("username", user);
    record.insert("name", host);
    open(record, true, nullptr);
}
