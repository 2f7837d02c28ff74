/*
 * Translates a session's OpenSSH option lines into what the built-in engine understands: a changed
 * copy of the session record plus an SshExtra for settings without a key there. sshApplyOptions
 * splits each line, has it checked, drops repeats and passes the rest to applyOption, stopping at
 * the first line the engine cannot run. An option replaces the record's own value, except that
 * forwards are added to it. sshUnsupported makes the same pass only to learn whether it succeeds.
 */
#include "ssh/ssh_options.h"

#include "ssh/ssh_checks.h"

#include <QDir>
#include <QRegularExpression>

#include <limits>

std::pair<QString, QString> splitOption(const QString &line)
{
    const QString trimmed = line.trimmed();
    qsizetype cut = -1;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        // The first blank or "=" ends the key, whichever comes earlier.
        if (c == u'=' || c == u' ' || c == u'\t') {
            cut = i;
            break;
        }
    }
    if (cut < 0)
        return {trimmed, QString()};
    // The separator is still part of this rest: "Port = 22" is cut at the blank, leaving "= 22",
    // and the next step strips the "=".
    QString value = trimmed.mid(cut).trimmed();
    // Only one "=" is dropped, so "SetEnv=A=b" keeps "A=b" as its value.
    if (value.startsWith(u'='))
        value = value.mid(1).trimmed();
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() > 1 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return {trimmed.left(cut), value};
}

int yesNo(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == u"yes" || lower == u"true")
        return 1;
    if (lower == u"no" || lower == u"false")
        return 0;
    return -1;
}

QString expandHome(const QString &path)
{
    const QString p = QDir::fromNativeSeparators(path.trimmed());
    // The slash stays with the rest: "~/keys" becomes the home path followed by "/keys".
    if (p == u"~" || p.startsWith(u"~/"))
        return QDir::homePath() + p.mid(1);
    return p;
}

QString hostPort(const QString &host, int port)
{
    // A colon inside the host marks an IPv6 address: "::1" with port 22 gives "[::1]:22".
    if (host.contains(u':'))
        return QStringLiteral("[") + host + QStringLiteral("]:") + QString::number(port);
    return host + u':' + QString::number(port);
}

// `value` is written only on success, so a caller's default survives text that is malformed or out
// of range.
bool sshReadInteger(const QString &text, qint64 min, qint64 max, qint64 &value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Empty text and a lone sign both end up here.
    if (i == text.size())
        return false;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Compares with ASCII digits, so digits of other scripts are refused, as are blanks and
        // units.
        if (c < u'0' || c > u'9')
            return false;
        // Anything this long is out of every range we read; stop before overflow.
        if (magnitude > std::numeric_limits<qint64>::max() / 10 - 1)
            return false;
        // The largest magnitude let through is 922337203685477579; with a final 9 it becomes
        // 9223372036854775799, still below the qint64 maximum, so neither this step nor the
        // negation can overflow.
        magnitude = magnitude * 10 + (c - u'0');
    }
    const qint64 result = negative ? -magnitude : magnitude;
    if (result < min || result > max)
        return false;
    value = result;
    return true;
}

namespace {

// The three timing options admit numbers up to 2^32-1; what does not fit a
// signed 32-bit value reads as 0 ("not set"), as the engine keeps them in ints.
int optionNumber(const QString &value)
{
    // "3000000000" is beyond the int range and gives 0, and so does text that is no number.
    qint64 number = 0;
    if (!sshReadInteger(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), number))
        return 0;
    return int(number);
}

bool optionBool(const QString &value)
{
    // Text that yesNo does not recognise counts as no.
    return yesNo(value) == 1;
}

// Expects the lower-case name. These options add up over several lines; for others only the first
// line counts.
bool isRepeatable(const QString &k)
{
    return k == u"identityfile" || k == u"localforward" || k == u"remoteforward"
        || k == u"dynamicforward";
}

// "LocalForward 8080 localhost:80" is the forward line "L|8080:localhost:80".
bool appendForward(QJsonObject &effective, char prefix, const QString &value)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString line = QChar::fromLatin1(prefix) + u'|'
        + value.split(blanks, Qt::SkipEmptyParts).join(u':');
    // The parsed result is dropped; parsing only tells whether the line is valid. A bad one leaves
    // `effective` untouched.
    ForwardSpec spec;
    QString ignored;
    if (!parseForward(line, spec, ignored))
        return false;
    const QString existing = effective.value(QStringLiteral("forwards")).toString().trimmed();
    // Forwards already in the session record are kept, with the new line after them.
    effective.insert(QStringLiteral("forwards"), existing.isEmpty() ? line : existing + u'\n' + line);
    return true;
}

// Only ever adds to the list: "yes" leaves it as it is and does not bring back a method disabled
// elsewhere.
void disableMethod(SshExtra &extra, const QString &value, const QString &method)
{
    if (!optionBool(value))
        extra.disabledMethods.append(method);
}

// Applies one understood option; false for an option the engine cannot run.
bool applyOption(const QString &k, const QString &value, QJsonObject &effective, SshExtra &extra)
{
    // Options whose text goes unchanged into a session key: "User bob" replaces the record's
    // "username" with "bob".
    static const QHash<QString, QString> textKeys = {
        {QStringLiteral("ciphers"), QStringLiteral("ciphers")},
        {QStringLiteral("kexalgorithms"), QStringLiteral("kex")},
        {QStringLiteral("macs"), QStringLiteral("macs")},
        {QStringLiteral("hostkeyalgorithms"), QStringLiteral("hostAlgorithms")},
        {QStringLiteral("certificatefile"), QStringLiteral("certificateFile")},
        {QStringLiteral("user"), QStringLiteral("username")},
        {QStringLiteral("hostname"), QStringLiteral("host")},
        {QStringLiteral("preferredauthentications"), QStringLiteral("auth")},
    };
    // Like the table above, but the value is stored as a JSON boolean, not as text.
    static const QHash<QString, QString> boolKeys = {
        {QStringLiteral("compression"), QStringLiteral("compression")},
        {QStringLiteral("forwardagent"), QStringLiteral("agentForward")},
        {QStringLiteral("forwardx11"), QStringLiteral("x11")},
        {QStringLiteral("forwardx11trusted"), QStringLiteral("x11Trusted")},
        {QStringLiteral("gssapidelegatecredentials"), QStringLiteral("gssapiDelegate")},
    };
    if (const auto text = textKeys.constFind(k); text != textKeys.cend()) {
        effective.insert(*text, value);
        return true;
    }
    if (const auto flag = boolKeys.constFind(k); flag != boolKeys.cend()) {
        effective.insert(*flag, optionBool(value));
        return true;
    }
    if (k == u"serveraliveinterval") {
        effective.insert(QStringLiteral("keepaliveSeconds"), optionNumber(value));
    } else if (k == u"serveralivecountmax") {
        extra.serverAliveCountMax = optionNumber(value);
    } else if (k == u"connecttimeout") {
        extra.connectTimeout = optionNumber(value);
    } else if (k == u"port") {
        effective.insert(QStringLiteral("port"), optionNumber(value));
    } else if (k == u"pubkeyacceptedalgorithms" || k == u"pubkeyacceptedkeytypes") {
        extra.pubkeyAlgorithms = value;
    } else if (k == u"stricthostkeychecking") {
        const QString v = value.toLower();
        if (v == u"yes" || v == u"true")
            extra.strictHostKeyChecking = 1;
        else if (v == u"accept-new")
            extra.strictHostKeyChecking = 2;
        else if (v == u"no" || v == u"off" || v == u"false")
            extra.strictHostKeyChecking = 3;
        else
            extra.strictHostKeyChecking = 0;
    } else if (k == u"userknownhostsfile") {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        // Only the first of several files is used: "~/a ~/b" gives "~/a". An empty value gives an
        // empty string.
        const QString first = value.split(blanks, Qt::SkipEmptyParts).value(0);
        // Without a known-hosts file the engine could not keep trust; OpenSSH can.
        if (first.compare(u"none", Qt::CaseInsensitive) == 0)
            return false;
        effective.insert(QStringLiteral("knownHostsFile"), first);
    } else if (k == u"identitiesonly") {
        extra.identitiesOnly = optionBool(value);
    } else if (k == u"identityfile") {
        extra.identityFiles.append(value);
    } else if (k == u"proxyjump" || k == u"proxycommand") {
        // "none" is stored as an empty string, which also clears a proxy set in the session record
        // itself.
        const bool none = value.compare(u"none", Qt::CaseInsensitive) == 0;
        effective.insert(k == u"proxyjump" ? QStringLiteral("proxyJump") : QStringLiteral("proxyCommand"),
                         none ? QString() : value);
    } else if (k == u"requesttty") {
        const QString v = value.toLower();
        if (v == u"no" || v == u"false")
            extra.requestTty = false;
        else if (v != u"auto")
            extra.requestTty = true;
    } else if (k == u"passwordauthentication") {
        disableMethod(extra, value, QStringLiteral("password"));
    } else if (k == u"kbdinteractiveauthentication") {
        disableMethod(extra, value, QStringLiteral("keyboard-interactive"));
    } else if (k == u"pubkeyauthentication") {
        disableMethod(extra, value, QStringLiteral("publickey"));
    } else if (k == u"gssapiauthentication") {
        // Sets the session's own flag and, for a no, also lists the method as disabled.
        effective.insert(QStringLiteral("gssapi"), optionBool(value));
        disableMethod(extra, value, QStringLiteral("gssapi-with-mic"));
    } else if (k == u"localforward") {
        return appendForward(effective, 'L', value);
    } else if (k == u"remoteforward") {
        return appendForward(effective, 'R', value);
    } else if (k == u"dynamicforward") {
        return appendForward(effective, 'D', value);
    } else {
        return false;
    }
    return true;
}

} // namespace

// On failure `effective` and `extra` hold the lines applied before the failing one, so they are
// complete only when true is returned.
bool sshApplyOptions(const QJsonObject &session, QJsonObject &effective, SshExtra &extra,
                     QString &error)
{
    effective = session;
    extra = SshExtra();
    QStringList seen;
    const QStringList lines = session.value(QStringLiteral("sshOptions")).toString().split(u'\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto [key, value] = splitOption(line);
        const QString k = key.toLower();
        const QString unsupportedText = QStringLiteral("the OpenSSH option ") + key;
        // Runs before the repeat test, so a line that fails the check stops the session even when
        // an earlier line has set the same option.
        if (!sshCheckOption(line).isEmpty()) {
            error = unsupportedText;
            return false;
        }
        if (!isRepeatable(k)) {
            // With "Port 2222" followed by "Port 22" the port stays 2222. A skipped line never
            // reaches applyOption, so a value the engine cannot run does no harm there.
            if (seen.contains(k))
                continue;   // OpenSSH keeps the first value of an option
            seen.append(k);
        }
        if (!applyOption(k, value, effective, extra)) {
            error = unsupportedText;
            return false;
        }
    }
    return true;
}

QString sshUnsupported(const QJsonObject &session)
{
    QJsonObject effective;
    SshExtra extra;
    QString error;
    // Using the same pass keeps this answer in line with what sshApplyOptions accepts.
    return sshApplyOptions(session, effective, extra, error) ? QString() : error;
}
