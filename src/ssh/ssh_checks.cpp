/*
 * Checks text typed for an SSH session before it is put to use: one OpenSSH option line, a
 * jump-host list or a port-forward line. The jump and forward parsers lean on private readers that
 * report plain failure, and turn that into a message quoting the offending text. Both send their
 * ports through readPort, with a lower bound that depends on the use. Nothing but constant name
 * sets is kept between calls, so the checks can run in any order.
 */
#include "ssh/ssh_checks.h"

#include "ssh/ssh_options.h"

#include <QSet>

namespace {

// Names must stay in lower case: sshCheckOption folds the key before the lookup, so an entry with
// a capital would never match.
const QSet<QString> &flags()
{
    static const QSet<QString> names = {
        QStringLiteral("compression"), QStringLiteral("identitiesonly"),
        QStringLiteral("forwardagent"), QStringLiteral("forwardx11"),
        QStringLiteral("forwardx11trusted"), QStringLiteral("passwordauthentication"),
        QStringLiteral("kbdinteractiveauthentication"), QStringLiteral("pubkeyauthentication"),
        QStringLiteral("gssapiauthentication"), QStringLiteral("gssapidelegatecredentials"),
    };
    return names;
}

// Options whose value becomes a command-line argument of ssh or a file name:
// a leading "-" there would be read as a further option.
const QSet<QString> &plainValues()
{
    static const QSet<QString> names = {
        QStringLiteral("user"), QStringLiteral("hostname"), QStringLiteral("proxyjump"),
        QStringLiteral("identityfile"), QStringLiteral("certificatefile"),
        QStringLiteral("userknownhostsfile"),
    };
    return names;
}

// Folds `value` but not the candidates, so callers must pass them in lower case.
bool isOneOf(const QString &value, std::initializer_list<const char16_t *> allowed)
{
    const QString lower = value.toLower();
    for (const char16_t *candidate : allowed) {
        if (lower == QStringView(candidate))
            return true;
    }
    return false;
}

// Leaves `port` untouched on failure. `min` is 0 where a listening port of 0 is acceptable,
// otherwise 1.
bool readPort(const QString &text, int min, int &port)
{
    qint64 number = 0;
    if (!sshReadInteger(text, min, 65535, number))
        return false;
    port = int(number);
    return true;
}

// Reads one entry of a jump-host list; false when it is not user@host:port.
bool readHop(QString item, SshHop &hop)
{
    if (item.startsWith(u"ssh://"))
        item = item.mid(6);
    while (item.endsWith(u'/'))
        item.chop(1);
    QString rest = item;
    // Splitting at the last "@" lets a user name contain one: "a@b@host" gives user "a@b" and host
    // "host".
    const qsizetype at = item.lastIndexOf(u'@');
    if (at >= 0) {
        hop.user = item.left(at);
        rest = item.mid(at + 1);
    }
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(u'[')) {
        // Brackets let an IPv6 address keep its colons. In "[::1]:2222" the closing bracket is at
        // 4, so the host is "::1" and ":2222" remains for the port. Other text straight after the
        // bracket is an error.
        const qsizetype close = rest.indexOf(u']', 1);
        if (close < 0)
            return false;
        hop.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return false;
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        // Without brackets the first colon ends the host, so a bare "::1" yields an empty host and
        // is rejected below.
        const qsizetype colon = rest.indexOf(u':');
        hop.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = rest.mid(colon + 1);
        }
    }
    if (hasPort && !readPort(portText, 1, hop.port))
        return false;
    // Tested after the split, so a dash behind "user@" or inside brackets is caught as well as one
    // at the start of the item.
    if (hop.host.isEmpty() || hop.host.startsWith(u'-') || hop.user.startsWith(u'-'))
        return false;
    for (const QChar c : std::as_const(hop.host)) {
        if (c.isSpace())
            return false;
    }
    return true;
}

// Splits at ":" outside square brackets; the brackets themselves are dropped.
QStringList forwardFields(const QString &rest)
{
    QStringList fields;
    QString field;
    bool bracketed = false;
    for (const QChar c : rest) {
        if (c == u'[') {
            bracketed = true;
        } else if (c == u']') {
            bracketed = false;
        } else if (c == u':' && !bracketed) {
            fields.append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    // Appended even when empty, so there is at least one field for any input; the constLast() in
    // readForward depends on it.
    fields.append(field);
    return fields;
}

bool readForward(const QString &text, ForwardSpec &spec)
{
    const qsizetype bar = text.indexOf(u'|');
    const QString kindText = (bar < 0 ? text : text.left(bar)).trimmed();
    const QString rest = bar < 0 ? QString() : text.mid(bar + 1).trimmed();
    const QStringList fields = forwardFields(rest);
    spec.kind = 0;
    if (!kindText.isEmpty()) {
        const char16_t c = kindText.at(0).toUpper().unicode();
        // Without this limit the cast could fold a foreign letter onto a valid kind: U+014C would
        // be cut to 0x4C, which is 'L'.
        if (c <= 0xff)
            spec.kind = char(c);
    }
    if (spec.kind == 'L' || spec.kind == 'R') {
        if (fields.size() != 3 && fields.size() != 4)
            return false;
        const qsizetype first = fields.size() - 3;
        spec.bind = first ? fields.at(0) : QString();
        spec.host = fields.at(first + 1);
        return readPort(fields.at(first), 0, spec.listenPort)
            && readPort(fields.at(first + 2), 1, spec.hostPort) && !spec.host.isEmpty();
    }
    if (spec.kind == 'D') {
        if (fields.size() != 1 && fields.size() != 2)
            return false;
        // A dynamic forward has no fixed destination, so `host` and `hostPort` keep whatever the
        // caller had in them.
        spec.bind = fields.size() == 2 ? fields.at(0) : QString();
        return readPort(fields.constLast(), 1, spec.listenPort);
    }
    return false;
}

} // namespace

QString sshCheckOption(const QString &line)
{
    const auto [key, value] = splitOption(line);
    const QString k = key.toLower();
    QString what;
    qint64 number = 0;
    if (k == u"serveraliveinterval" || k == u"serveralivecountmax" || k == u"connecttimeout") {
        // The upper limit is the largest unsigned 32-bit number. A leading minus is refused
        // outright, so even "-0" fails.
        if (value.startsWith(u'-') || !sshReadInteger(value, 0, 4294967295LL, number))
            what = QStringLiteral("a whole number");
    } else if (k == u"port") {
        if (!sshReadInteger(value, 1, 65535, number))
            what = QStringLiteral("a port number between 1 and 65535");
    } else if (flags().contains(k)) {
        if (yesNo(value) < 0)
            what = QStringLiteral("yes or no");
    } else if (k == u"stricthostkeychecking") {
        if (!isOneOf(value, {u"yes", u"no", u"ask", u"accept-new", u"off", u"true", u"false"}))
            what = QStringLiteral("yes, no, ask or accept-new");
    } else if (k == u"requesttty") {
        if (!isOneOf(value, {u"yes", u"no", u"auto", u"force", u"true", u"false"}))
            what = QStringLiteral("yes, no, auto or force");
    } else if (plainValues().contains(k)) {
        if (value.isEmpty() || value.startsWith(u'-'))
            what = QStringLiteral("a value that does not start with '-'");
    }
    // A key that matched no branch also arrives here with `what` empty, so unknown options are
    // accepted rather than reported.
    if (what.isEmpty())
        return QString();
    return key + QStringLiteral(" needs ") + what + QStringLiteral(": ") + line.trimmed();
}

bool sshParseJumps(const QString &list, QList<SshHop> &hops, QString &error)
{
    hops.clear();
    const QString trimmed = list.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(u"none", Qt::CaseInsensitive) == 0)
        return true;
    // Empty parts are kept by the split, so "a,,b" fails on its middle item instead of silently
    // skipping a hop.
    const QStringList parts = trimmed.split(u',');
    for (const QString &part : parts) {
        const QString item = part.trimmed();
        SshHop hop;
        // On failure `hops` still holds the entries read before the bad one; use the list only
        // after a true result.
        if (!readHop(item, hop)) {
            error = QStringLiteral("Cannot understand the jump host '") + item
                + QStringLiteral("' (use user@host:port).");
            return false;
        }
        hops.append(hop);
    }
    return true;
}

bool parseForward(const QString &text, ForwardSpec &spec, QString &error)
{
    if (readForward(text, spec))
        return true;
    error = QStringLiteral("Forward syntax must be L|bind:port:host:port, R|bind:port:host:port "
                           "or D|bind:port: ")
        + text;
    return false;
}
