#include "session/openssh_command.h"

#include "ssh/ssh_fips.h"

#include <QDir>

namespace {

struct AlgorithmOption {
    const char *key;
    const char *option;
};

constexpr AlgorithmOption algorithmOptions[] = {
    {"kex", "KexAlgorithms"},
    {"ciphers", "Ciphers"},
    {"macs", "MACs"},
    {"hostAlgorithms", "HostKeyAlgorithms"},
};

QString text(const QJsonObject &session, const char *key)
{
    return session.value(QLatin1StringView(key)).toString();
}

bool flag(const QJsonObject &session, const char *key)
{
    return session.value(QLatin1StringView(key)).toBool(false);
}

// "-L"/"-R"/"-D" pairs from the "forwards" lines; only the kind and the piece
// count are checked, the addresses are the client's to judge.
bool addForwards(const QString &forwards, QStringList &arguments)
{
    const QStringList lines = forwards.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList pieces = line.split(QLatin1Char('|'));
        if (pieces.size() != 2
            || (pieces[0] != QLatin1String("L") && pieces[0] != QLatin1String("R")
                && pieces[0] != QLatin1String("D")))
            return false;
        arguments << QLatin1Char('-') + pieces[0] << pieces[1];
    }
    return true;
}

// "Key=Value" and "Key Value" lines alike (the form the option check accepts);
// the first run of blanks of a line without "=" stands for it. Comments are skipped.
bool addOptionLines(const QString &options, QStringList &arguments)
{
    const QStringList lines = options.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QString option = line.trimmed();
        if (option.startsWith(QLatin1Char('#')))
            continue;
        if (!option.contains(QLatin1Char('='))) {
            qsizetype blank = 0;
            while (blank < option.size() && !option.at(blank).isSpace())
                ++blank;
            if (blank == option.size())
                return false;
            qsizetype value = blank;
            while (value < option.size() && option.at(value).isSpace())
                ++value;
            option = option.left(blank) + QLatin1Char('=') + option.mid(value);
        }
        arguments << QStringLiteral("-o") << option;
    }
    return true;
}

// ssh_config's own reading of an option line: the keyword ends at a blank or at one
// "=", and the value's first word counts, quotes removed.
bool optionWord(const QString &line, QString &keyword, QString &value)
{
    const QString option = line.trimmed();
    if (option.isEmpty() || option.startsWith(QLatin1Char('#')))
        return false;
    qsizetype at = 0;
    while (at < option.size() && !option.at(at).isSpace() && option.at(at) != QLatin1Char('='))
        ++at;
    keyword = option.left(at);
    while (at < option.size() && option.at(at).isSpace())
        ++at;
    if (at < option.size() && option.at(at) == QLatin1Char('='))
        ++at;
    while (at < option.size() && option.at(at).isSpace())
        ++at;
    qsizetype end = at;
    while (end < option.size() && !option.at(end).isSpace())
        ++end;
    value = option.mid(at, end - at);
    value.remove(QLatin1Char('"'));
    return true;
}

// The value the client takes for `keyword` from the session's option lines: it reads no
// file but its command line, and keeps an option's first value. False when none sets it.
bool sessionOption(const QJsonObject &session, QLatin1StringView keyword, QString &value)
{
    const QStringList lines = text(session, "sshOptions").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QString word;
        if (optionWord(line, word, value) && word.compare(keyword, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool opensshMayRunLocalCommand(const QJsonObject &session)
{
    QString value;
    return sessionOption(session, QLatin1StringView("PermitLocalCommand"), value)
           && (value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
               || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
}

QString opensshQuotedPath(const QString &path)
{
    QString escaped = path;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool opensshArguments(const QJsonObject &session, const QString &configDir, const QString &tracePath,
                      QStringList &arguments, QString &error)
{
    const bool sftp = text(session, "protocol") == QLatin1String("SFTP");
    arguments.clear();
    if (!sftp) {
        arguments << QStringLiteral("-tt") << QStringLiteral("-v") << QStringLiteral("-E")
                  << QDir::toNativeSeparators(tracePath);
        // The tab's bytes pass as they are: an upload holding a line end and "~." would
        // otherwise end the connection, and "~B", "~?" or "~~" would be taken by the client.
        // A session that names its own escape character keeps it.
        QString escape;
        if (!sessionOption(session, QLatin1StringView("EscapeChar"), escape))
            arguments << QStringLiteral("-o") << QStringLiteral("EscapeChar=none");
    }

    // The profile's own trust file, taken literally: OpenSSH would expand a "%" in it.
    QString knownHosts = QDir::toNativeSeparators(configDir + QStringLiteral("/ssh/known_hosts"));
    knownHosts.replace(QLatin1Char('%'), QLatin1String("%%"));
    arguments << QStringLiteral("-F") << QStringLiteral("/dev/null")
              << QStringLiteral("-o") << QStringLiteral("UserKnownHostsFile=") + opensshQuotedPath(knownHosts)
              << QStringLiteral("-o") << QStringLiteral("StrictHostKeyChecking=ask")
              << QStringLiteral("-o") << QStringLiteral("ConnectTimeout=15")
              << QStringLiteral("-o") << QStringLiteral("ServerAliveCountMax=3")
              << QStringLiteral("-o")
              << QStringLiteral("ServerAliveInterval=") + QString::number(session.value("keepaliveSeconds").toInt(60));

    const QString username = text(session, "username");
    if (!sftp && !username.isEmpty())
        arguments << QStringLiteral("-l") << username;
    arguments << (sftp ? QStringLiteral("-P") : QStringLiteral("-p"))
              << QString::number(session.value("port").toInt(22));

    if (const QString key = text(session, "keyFile"); !key.isEmpty())
        arguments << QStringLiteral("-i") << key;
    if (const QString certificate = text(session, "certificateFile"); !certificate.isEmpty())
        arguments << QStringLiteral("-o") << QStringLiteral("CertificateFile=") + opensshQuotedPath(certificate);
    if (const QString auth = text(session, "auth"); !auth.isEmpty())
        arguments << QStringLiteral("-o") << QStringLiteral("PreferredAuthentications=") + auth;
    if (const QString jumps = text(session, "proxyJump"); !jumps.isEmpty())
        arguments << QStringLiteral("-J") << jumps;
    if (const QString command = text(session, "proxyCommand"); !command.isEmpty())
        arguments << QStringLiteral("-o") << QStringLiteral("ProxyCommand=") + command;

    // OpenSSH keeps the first value it reads for an option. Under the FIPS policy the
    // session's own lists would win over the approved ones below, so they are left
    // out; the FIPS lists already keep what of them is approved.
    const QStringList fips = sshOpenSshFipsArguments(session);
    if (fips.isEmpty()) {
        for (const AlgorithmOption &row : algorithmOptions) {
            if (const QString list = text(session, row.key); !list.isEmpty())
                arguments << QStringLiteral("-o") << QLatin1StringView(row.option) + QLatin1Char('=') + list;
        }
    }
    if (flag(session, "compression"))
        arguments << QStringLiteral("-C");
    if (flag(session, "gssapi"))
        arguments << QStringLiteral("-o") << QStringLiteral("GSSAPIAuthentication=yes");
    if (flag(session, "gssapiDelegate"))
        arguments << QStringLiteral("-o") << QStringLiteral("GSSAPIDelegateCredentials=yes");
    arguments << fips;

    if (!sftp) {
        arguments << (flag(session, "agentForward") ? QStringLiteral("-A") : QStringLiteral("-a"));
        if (flag(session, "x11"))
            arguments << (flag(session, "x11Trusted") ? QStringLiteral("-Y") : QStringLiteral("-X"));
        if (flag(session, "noShell"))
            arguments << QStringLiteral("-N");
        if (!addForwards(text(session, "forwards"), arguments)) {
            error = QStringLiteral("Forward syntax must be L|bind:port:host:port, R|bind:port:host:port or D|bind:port.");
            return false;
        }
    }
    if (!addOptionLines(text(session, "sshOptions"), arguments)) {
        error = QStringLiteral("SSH options require Key=Value per line.");
        return false;
    }

    const QString host = text(session, "host");
    if (host.isEmpty() || host.startsWith(QLatin1Char('-'))) {
        error = QStringLiteral("Enter a hostname that does not start with a dash.");
        return false;
    }
    arguments << QStringLiteral("--")
              << (sftp && !username.isEmpty() ? username + QLatin1Char('@') + host : host);
    if (const QString command = text(session, "remoteCommand"); !sftp && !command.isEmpty())
        arguments << command;
    return true;
}
