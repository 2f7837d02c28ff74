/*
 * Logs an SSH session in by trying the configured methods in order until the server accepts,
 * refuses them all, or the connection ends. authenticate runs the loop: it asks the server what it
 * offers, picks the first untried method from the user's list, and hands over to the matching
 * login step. The steps return libssh result codes; only authenticate turns these into success or
 * an error text. Secrets typed by the user are wiped as soon as libssh has been given them.
 */
#include "ssh/ssh_login.h"
#include "ssh/ssh_wipe.h"

#include <QSet>
#include <QStringList>

#include <poll.h>

namespace {

struct MethodRow {
    QLatin1StringView name;
    int offered;   // bit of ssh_userauth_list
};

// Also the order in which the offered methods are named to the user.
constexpr MethodRow methodRows[] = {
    {QLatin1StringView("publickey"), SSH_AUTH_METHOD_PUBLICKEY},
    {QLatin1StringView("keyboard-interactive"), SSH_AUTH_METHOD_INTERACTIVE},
    {QLatin1StringView("password"), SSH_AUTH_METHOD_PASSWORD},
    {QLatin1StringView("gssapi-with-mic"), SSH_AUTH_METHOD_GSSAPI_MIC},
};

// Names are compared exactly: "Password" is no method.
int offeredBit(const QString &name)
{
    for (const MethodRow &row : methodRows) {
        if (name == row.name)
            return row.offered;
    }
    // Zero shares no bit with the server's offer, so an unknown name in the settings is passed
    // over without an error.
    return 0;
}

// Turns the comma-separated setting into a list, dropping blanks around names and empty parts.
// With "password, publickey" and gssapi on, the result is gssapi-with-mic, password, publickey.
QStringList methodOrder(const QJsonObject &stage, const SshExtra &extra)
{
    QStringList order;
    const QString auth = stage.value(QStringLiteral("auth"))
                             .toString(QStringLiteral("publickey,keyboard-interactive,password"));
    for (const QString &part : auth.split(u',')) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            order.append(name);
    }
    const QString kerberos = QStringLiteral("gssapi-with-mic");
    // Kerberos goes first unless the user has already given it a place in the list.
    if (stage.value(QStringLiteral("gssapi")).toBool(false) && !order.contains(kerberos))
        order.prepend(kerberos);
    // Runs last so that it also removes a Kerberos entry added just above.
    for (const QString &disabled : extra.disabledMethods)
        order.removeAll(disabled);
    return order;
}

QString deniedText(int offered)
{
    QStringList names;
    for (const MethodRow &row : methodRows) {
        if (offered & row.offered)
            names.append(row.name);
    }
    QString text = QStringLiteral("Permission denied (") + names.join(u',') + QStringLiteral(").");
    // Equality, not a bit test: the key advice appears only when public key is the single method
    // offered. If a password is offered as well, the text ends after the list.
    if (offered == SSH_AUTH_METHOD_PUBLICKEY)
        text += QStringLiteral("\nThis server requires an authorised SSH key. Select a matching private key in "
                               "Session properties \u2192 Connection \u2192 SSH2 \u2192 Private key / identity, "
                               "or use a key available through your SSH agent.");
    return text;
}

// The account a stage logs in to, as its questions name it: each hop of a jump-host
// chain asks for its own password, and the user must see which one asks.
QString stageAccount(const QJsonObject &stage)
{
    // User "alice" and host "db1" give "alice@db1"; without a user name the host stands alone.
    const QString user = stage.value(QStringLiteral("username")).toString().trimmed();
    const QString host = stage.value(QStringLiteral("host")).toString().trimmed();
    return user.isEmpty() ? host : user + u'@' + host;
}

} // namespace

bool sshConnectionLost(ssh_session session, QString &cause)
{
    if (!ssh_is_connected(session)) {
        cause = sshErrorText(session);
        if (cause.isEmpty())
            cause = QStringLiteral("the server closed the connection.");
        return true;
    }
    // A server that gives up on a login (its grace time passed) just closes the
    // socket; libssh notices only at its next read, after the next question.
    pollfd probe{ssh_get_fd(session), POLLRDHUP, 0};
    // The zero timeout makes this a glance at the socket that does not wait. A negative descriptor
    // is skipped, as poll would ignore it and report nothing.
    if (probe.fd >= 0 && ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        cause = QStringLiteral("the server closed the connection.");
        return true;
    }
    return false;
}

bool Login::authenticate(ssh_session session, const QJsonObject &stage, const SshExtra &extra, SshHooks *hooks,
                         QString &error)
{
    io.status(QStringLiteral("Authenticating \u2014 follow the prompts\u2026"));
    // The "none" request has to come first: libssh knows the server's method list only after a
    // reply to it. A server that needs no credentials accepts at this point.
    switch (ssh_userauth_none(session, nullptr)) {
    case SSH_AUTH_SUCCESS:
        return true;
    case SSH_AUTH_ERROR:
        if (QString cause; sshConnectionLost(session, cause))
            error = QStringLiteral("Connection lost: ") + cause;
        else
            error = QStringLiteral("Authentication failed: ") + sshErrorText(session);
        return false;
    default:
        break;
    }
    const QStringList order = methodOrder(stage, extra);
    QSet<QString> tried;
    for (;;) {
        // The server may offer other methods after each step, so ask it every round.
        const int offered = ssh_userauth_list(session, nullptr);
        QString next;
        for (const QString &name : order) {
            // The user's order decides, not the server's. With publickey, password configured and
            // only password and keyboard-interactive offered, password is chosen.
            if (!tried.contains(name) && (offered & offeredBit(name))) {
                next = name;
                break;
            }
        }
        if (next.isEmpty()) {
            error = deniedText(offered);
            return false;
        }
        // Marked before the attempt, so a refused method is not picked again and the loop ends
        // once the list is used up.
        tried.insert(next);
        int result = SSH_AUTH_DENIED;
        if (next == u"publickey") {
            result = publicKey(session, stage, extra, hooks);
        } else if (next == u"keyboard-interactive") {
            result = keyboardInteractive(session, stage);
        } else if (next == u"password") {
            result = password(session, stage);
        } else {
            // Only gssapi-with-mic can reach this branch, because names outside the table were
            // never selected.
            result = ssh_userauth_gssapi(session);
            if (result != SSH_AUTH_SUCCESS && result != SSH_AUTH_PARTIAL)
                io.say(QStringLiteral("Kerberos (GSSAPI) login was not accepted; trying the other methods.\n"));
        }
        // Checked ahead of the result: a cancelled prompt comes back as SSH_AUTH_ERROR and would
        // otherwise lead on to the next method.
        if (io.cancelled()) {
            error = QStringLiteral("Cancelled.");
            return false;
        }
        if (result == SSH_AUTH_SUCCESS)
            return true;
        if (QString cause; sshConnectionLost(session, cause)) {
            error = QStringLiteral("Connection lost: ") + cause;
            return false;
        }
        // The next factor may use any method again, those already used included.
        if (result == SSH_AUTH_PARTIAL)
            tried.clear();
    }
}

// Asks up to three times, and only a plain refusal leads to another question. A partial success
// returns at once so that authenticate can look for the next factor.
int Login::password(ssh_session session, const QJsonObject &stage)
{
    const QString who = stageAccount(stage);
    int result = SSH_AUTH_DENIED;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString answer;
        if (!io.ask(who + QStringLiteral("'s password: "), false, answer))
            return SSH_AUTH_ERROR;
        QByteArray utf8 = answer.toUtf8();
        // Both copies of the password, the typed text and its UTF-8 form, are wiped on every path,
        // before the result is looked at.
        sshWipe(answer);
        result = ssh_userauth_password(session, nullptr, utf8.constData());
        sshWipe(utf8);
        if (result == SSH_AUTH_SUCCESS || result == SSH_AUTH_PARTIAL || result == SSH_AUTH_ERROR)
            return result;
        // Without this the user would be asked again for a password that can no longer be sent.
        if (QString cause; sshConnectionLost(session, cause))
            return SSH_AUTH_ERROR;
        io.say(QStringLiteral("Permission denied, please try again.\n"));
    }
    return result;
}

// The server's prompts carry no host ("Password: "), so each is headed by the account
// it is for.
int Login::keyboardInteractive(ssh_session session, const QJsonObject &stage)
{
    const QString account = QStringLiteral("(") + stageAccount(stage) + QStringLiteral(") ");
    // The first call starts the exchange; SSH_AUTH_INFO means the server has sent a round of
    // prompts. A password round followed by a one-time code gives INFO, INFO and then the final
    // result.
    int result = ssh_userauth_kbdint(session, nullptr, nullptr);
    while (result == SSH_AUTH_INFO) {
        const QString name = QString::fromUtf8(ssh_userauth_kbdint_getname(session)).trimmed();
        const QString instruction = QString::fromUtf8(ssh_userauth_kbdint_getinstruction(session)).trimmed();
        if (!name.isEmpty())
            io.say(name + u'\n');
        if (!instruction.isEmpty())
            io.say(instruction + u'\n');
        // A round may hold no prompts, only a message. The loop is then skipped, but the call
        // after it must still answer the round.
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < prompts; ++i) {
            // The server sets this for each prompt; zero means the typed answer must not be shown.
            char echo = 0;
            const QString prompt = QString::fromUtf8(ssh_userauth_kbdint_getprompt(session, unsigned(i), &echo));
            QString answer;
            if (!io.ask(account + prompt, echo != 0, answer))
                return SSH_AUTH_ERROR;
            QByteArray utf8 = answer.toUtf8();
            sshWipe(answer);
            const int set = ssh_userauth_kbdint_setanswer(session, unsigned(i), utf8.constData());
            sshWipe(utf8);
            if (set < 0)
                return SSH_AUTH_ERROR;
        }
        // Sends the answers of this round and fetches either the next round or the verdict.
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return result;
}
