/*
 * Checks a session record step by step and stops at the first failure, with its message in error.
 * validateSession tests the name, the host or serial device and the port, then the SSH settings
 * for SSH2 and SFTP only, and last the highlight entries.
 */
#include "sessions/validation.h"

#include "ssh/ssh_checks.h"
#include "ssh/ssh_fips.h"

#include <QColor>
#include <QRegularExpression>

namespace {

// A port stored as text or as a fraction counts as no port at all.
int portOf(const QJsonValue &value)
{
    // Zero lies outside the range validateSession accepts, so a value that is no port needs no
    // error of its own.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // 22.5 becomes 22 as a whole number, differs from the original and is refused; 22.0 passes as
    // 22.
    if (number != double(qint64(number)) || number < -2147483648.0 || number > 2147483647.0)
        return 0;
    return int(number);
}

bool isNetworkProtocol(const QString &protocol)
{
    static const QStringList network{"SSH2", "SFTP", "Telnet", "Raw TCP", "RLogin", "RDP"};
    return network.contains(protocol);
}

bool checkSshKeys(const QJsonObject &session, QString &error)
{
    QList<SshHop> hops;
    if (!sshParseJumps(session.value("proxyJump").toString(), hops, error))
        return false;
    // One option a line; empty lines and lines starting with "#" are not checked.
    for (const QString &line : session.value("sshOptions").toString().split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        error = sshCheckOption(line);
        if (!error.isEmpty())
            return false;
    }
    // The returned message is the result: an empty text means no problem, so success also leaves
    // error empty.
    error = sshFipsProblem(session);
    return error.isEmpty();
}

bool checkHighlights(const QString &keywords, QString &error)
{
    for (const QString &line : keywords.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 2 || !QColor::isValidColor(fields.at(1))) {
            error = QStringLiteral("Highlight entries require pattern, colour and optional regex flag, separated by tabs.");
            return false;
        }
        // The pattern is compiled only when the third field is exactly "1". Without it "[" is
        // accepted as plain text; with it the same entry is refused.
        if (fields.size() > 2 && fields.at(2) == QLatin1String("1") && !QRegularExpression(fields.at(0)).isValid()) {
            error = QStringLiteral("Invalid highlight expression: ") + fields.at(0);
            return false;
        }
    }
    return true;
}

} // namespace

bool validateSession(const QJsonObject &session, QString &error)
{
    const QString protocol = session.value("protocol").toString();
    if (session.value("name").toString().trimmed().isEmpty()) {
        error = QStringLiteral("Enter a session name.");
        return false;
    }
    const QString host = session.value("host").toString();
    if (isNetworkProtocol(protocol) && (host.trimmed().isEmpty() || host.startsWith(QLatin1Char('-')))) {
        error = QStringLiteral("Enter a valid hostname or IP address.");
        return false;
    }
    if (protocol == QLatin1String("Serial") && session.value("device").toString().isEmpty()) {
        error = QStringLiteral("Select a serial device.");
        return false;
    }
    // Tested for each protocol, so a Serial record needs a port in range too.
    const int port = portOf(session.value("port"));
    if (port < 1 || port > 65535) {
        error = QStringLiteral("Port must be between 1 and 65535.");
        return false;
    }
    if ((protocol == QLatin1String("SSH2") || protocol == QLatin1String("SFTP")) && !checkSshKeys(session, error))
        return false;
    return checkHighlights(session.value("keywords").toString(), error);
}
