/*
 * Translates between stored protocol names, URI schemes and default ports. The names come from the
 * choices of the session field "protocol", while the tables here spell them again, so a renamed
 * choice must be changed in both tables too.
 */
#include "app/protocols.h"

#include "app/fields.h"

#include <QStringList>

namespace {

struct ProtocolScheme {
    const char *scheme;
    const char *protocol;
};

// Order matters where a protocol has several schemes: protocolScheme returns the first, so "SSH2"
// gives "ssh" and "Raw TCP" gives "tcp".
constexpr ProtocolScheme protocolSchemes[] = {
    {"ssh", "SSH2"},      {"ssh2", "SSH2"},   {"sftp", "SFTP"},   {"telnet", "Telnet"},
    {"rlogin", "RLogin"}, {"tcp", "Raw TCP"}, {"raw", "Raw TCP"}, {"rdp", "RDP"},
};

} // namespace

QStringList protocolNames()
{
    for (const Field &field : sessionFields()) {
        if (field.key == QLatin1String("protocol"))
            return field.choices;
    }
    return {};
}

QString protocolNamed(const QString &text)
{
    QString found;
    for (const QString &name : protocolNames()) {
        if (name.compare(text, Qt::CaseInsensitive) != 0)
            continue;
        if (!found.isEmpty())
            return QString();
        found = name;
    }
    // Schemes are tried only after no stored name matched. The text is lowered first because
    // protocolForScheme compares exactly: "RLOGIN" would miss "rlogin".
    return found.isEmpty() ? protocolForScheme(text.toLower()) : found;
}

QString protocolForScheme(const QString &scheme)
{
    for (const ProtocolScheme &entry : protocolSchemes) {
        if (scheme == QLatin1String(entry.scheme))
            return QLatin1String(entry.protocol);
    }
    return QString();
}

QString protocolScheme(const QString &protocol)
{
    for (const ProtocolScheme &entry : protocolSchemes) {
        if (protocol == QLatin1String(entry.protocol))
            return QLatin1String(entry.scheme);
    }
    return QString();
}

QString protocolSchemeList()
{
    QStringList names;
    for (const ProtocolScheme &entry : protocolSchemes)
        names << QLatin1String(entry.scheme);
    return names.join(QStringLiteral(", "));
}

// The name must be spelled as stored: "ssh2" gives 0, not 22, so typed text has to go through
// protocolNamed first.
int protocolDefaultPort(const QString &protocol)
{
    struct Known {
        const char *protocol;
        int port;
    };
    static constexpr Known known[] = {{"SSH2", 22}, {"SFTP", 22}, {"Telnet", 23}, {"RLogin", 513}, {"RDP", 3389}};
    for (const Known &entry : known) {
        if (protocol == QLatin1String(entry.protocol))
            return entry.port;
    }
    return 0;
}

QString protocolList()
{
    return protocolNames().join(QStringLiteral(", "));
}
