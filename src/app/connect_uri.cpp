#include "app/connect_uri.h"

#include "app/protocols.h"

#include <QUrl>

namespace {

// The port as written in the URI's authority, for a URI the parser refused:
// "" when none is written.
QString connectWrittenPort(const QString &uri)
{
    QString authority = uri.mid(uri.indexOf(QLatin1String("://")) + 3);
    for (const QChar end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = authority.indexOf(end);
        if (at >= 0)
            authority.truncate(at);
    }
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const qsizetype bracket = authority.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    return colon > bracket ? authority.mid(colon + 1) : QString();
}

bool connectPortInRange(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}

} // namespace

QString connectHint()
{
    return QStringLiteral("Enter a hostname or a supported URI such as ssh://user@host:22.");
}

bool connectReadText(const QString &text, QJsonObject &record, QString &error)
{
    // Without a scheme the text is an SSH host, with an optional user and port.
    const QString uri = text.contains(QLatin1String("://")) ? text : QStringLiteral("ssh://") + text;
    const QUrl url(uri, QUrl::TolerantMode);
    const QString host = url.host(QUrl::FullyDecoded);
    if (!url.isValid() || host.isEmpty()) {
        const QString port = connectWrittenPort(uri);
        if (!port.isEmpty() && !connectPortInRange(port))
            error = QStringLiteral("The port \"%1\" is not a number from 1 to 65535.").arg(port);
        else
            error = connectHint();
        return false;
    }
    const QString protocol = protocolForScheme(url.scheme().toLower());
    if (protocol.isEmpty()) {
        error = QStringLiteral("Unsupported protocol URI. \"%1\" is not one of %2.")
                    .arg(url.scheme(), protocolSchemeList());
        return false;
    }
    // Raw TCP has no port of its own; 22 keeps "tcp://host" meaning the usual SSH port.
    const int defaultPort = protocolDefaultPort(protocol);
    record.insert("protocol", protocol);
    record.insert("host", host);
    record.insert("port", url.port(defaultPort ? defaultPort : 22));
    const QString user = url.userName(QUrl::FullyDecoded);
    if (!user.isEmpty())
        record.insert("username", user);
    record.insert("name", host);
    return true;
}
