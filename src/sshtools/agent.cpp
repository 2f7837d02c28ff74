/*
 * Runs ssh-add and ssh-agent and turns their outcomes into a success flag and a text. runAsync and
 * startAsync hand the command to toolRun; when it ends, runFinished or agentStarted judges the
 * outcome and the caller's callback gets the result. One static record holds the agent started
 * here: agentStarted fills it, stop empties it, and the GUI thread alone may do either. parseList
 * reads the listing that a runAsync call delivers.
 */
#include "sshtools/agent.h"

#include "app/child_start.h"
#include "app/tool_run.h"
#include "ssh/ssh_agent_socket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// An agent this program started; the GUI thread alone starts and stops one.
struct StartedAgent {
    // An empty pid means that no agent was started here; pid and socket are set and cleared
    // together.
    QString pid;
    QString socket;
};

StartedAgent &startedAgent()
{
    static StartedAgent agent;
    return agent;
}

// The second value is the run limit; the timeout text in agentStarted says "10 seconds", so change
// both together.
constexpr ToolLimits agentStartLimits{5000, 10000};

// ssh-add asks its questions by running SSH_ASKPASS, which is set to this same executable; it
// inherits the marker and the passphrase through the environment. `force` makes ssh-add do so even
// where a terminal or no display is present. An empty secret counts as none.
QProcessEnvironment runEnvironment(const QString &secret)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    sshAgentEnvironment(environment);
    if (!secret.isEmpty()) {
        environment.insert(QStringLiteral("SSH_ASKPASS"), QCoreApplication::applicationFilePath());
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        environment.insert(QStringLiteral("CORVASO_ASKPASS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("CORVASO_KEY_PASSPHRASE"), secret);
        environment.remove(QStringLiteral("DISPLAY"));
    } else {
        // Keeps ssh-add from opening some other askpass window when the caller has no secret to
        // give.
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    }
    return environment;
}

// On failure `output` is never empty, so the caller has something to show in every case.
bool runFinished(const ToolOutcome &outcome, int limitMs, QString &output)
{
    switch (outcome.end) {
    case ToolOutcome::End::NotStarted:
        output = QStringLiteral("Cannot run ssh-add: ") + outcome.startError
            + QStringLiteral(". Install the OpenSSH client.");
        return false;
    case ToolOutcome::End::TimedOut:
        // A run that never ends (a prompt nobody answers) is ended, never waited for.
        output = QStringLiteral("ssh-add did not finish within %1 seconds.").arg(limitMs / 1000);
        return false;
    case ToolOutcome::End::Finished:
        break;
    }
    // ssh-add writes some messages to standard error even on success, so both streams are joined,
    // standard output first.
    output = (QString::fromLocal8Bit(outcome.output) + QString::fromLocal8Bit(outcome.errors)).trimmed();
    if (!outcome.succeeded()) {
        if (output.isEmpty())
            output = QStringLiteral("ssh-add failed");
        return false;
    }
    return true;
}

// Reads one variable from shell commands. From "SSH_AGENT_PID=42; export SSH_AGENT_PID;" the split
// gives the pieces "SSH_AGENT_PID=42" and "export SSH_AGENT_PID"; the first starts with the name
// and "=", so the result is "42". Trimming removes the line break left before a piece. A missing
// variable gives an empty string.
QString shellValue(const QString &output, const QString &name)
{
    for (const QString &piece : output.split(u';')) {
        const QString trimmed = piece.trimmed();
        if (trimmed.startsWith(name + u'='))
            return trimmed.mid(name.size() + 1);
    }
    return QString();
}

bool agentStarted(const ToolOutcome &outcome, QString &message)
{
    if (outcome.end != ToolOutcome::End::Finished) {
        message = QStringLiteral("Cannot run ssh-agent: ")
            + (outcome.end == ToolOutcome::End::TimedOut ? QStringLiteral("it did not finish within 10 seconds")
                                                         : outcome.startError);
        return false;
    }
    const QString output = QString::fromLocal8Bit(outcome.output);
    const QString socket = shellValue(output, QStringLiteral("SSH_AUTH_SOCK"));
    const QString pid = shellValue(output, QStringLiteral("SSH_AGENT_PID"));
    if (socket.isEmpty() || pid.isEmpty()) {
        message = QStringLiteral("ssh-agent did not start: ") + QString::fromLocal8Bit(outcome.errors).trimmed();
        return false;
    }
    // Ends an agent from an earlier start, whose pid must be read before the next line overwrites
    // it. Since the new agent is known to run by now, a failed start leaves the earlier one alone.
    Agent::stop();
    startedAgent() = {pid, socket};
    sshPublishAgent(socket, pid);
    message = QStringLiteral("Started an SSH agent (") + socket + QStringLiteral("). New sessions use it.");
    return true;
}

} // namespace

void Agent::runAsync(const QStringList &arguments, const QString &secret, QObject *context, Done done,
                     int limitMs)
{
    // The callback runs after this function has returned, so it owns its copies of `done` and the
    // limit.
    toolRun(context, QStringLiteral("ssh-add"), arguments, runEnvironment(secret), {}, {5000, limitMs},
            [done = std::move(done), limitMs](ToolOutcome &outcome) {
                QString output;
                const bool ok = runFinished(outcome, limitMs, output);
                done(ok, output);
            });
}

void Agent::startAsync(QObject *context, Done done)
{
    // "-s" asks for Bourne shell syntax whatever the user's shell is; shellValue can read no
    // other.
    toolRun(context, QStringLiteral("ssh-agent"), {QStringLiteral("-s")}, {}, {}, agentStartLimits,
            [done = std::move(done)](ToolOutcome &outcome) {
                QString message;
                const bool ok = agentStarted(outcome, message);
                done(ok, message);
            });
}

void Agent::stop()
{
    StartedAgent &agent = startedAgent();
    if (agent.pid.isEmpty())
        return;
    // "ssh-agent -k" finds its target through SSH_AGENT_PID, which has to be set here because
    // publishing an agent leaves the process environment alone.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SSH_AGENT_PID", agent.pid);
    environment.insert("SSH_AUTH_SOCK", agent.socket);
    process.setProcessEnvironment(environment);
    childStart(process, QStringLiteral("ssh-agent"), {QStringLiteral("-k")});
    // Blocks the calling thread for up to 5 seconds. The record is cleared afterwards whatever the
    // result, so a second call does nothing.
    process.waitForFinished(5000);
    agent = {};
}

QString Agent::startedPid()
{
    return startedAgent().pid;
}

QString Agent::startedSocket()
{
    return startedAgent().socket;
}

// Keeps the order of the lines, which AgentWindow::removeSelected relies on to match keys by
// position.
QList<AgentKey> Agent::parseList(const QString &text)
{
    QList<AgentKey> keys;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        // Messages such as "The agent has no identities." do not start with a number and are
        // dropped here.
        bool number = false;
        (void)line.left(space).toULongLong(&number);
        if (!number)
            continue;
        AgentKey key;
        key.bits = line.left(space);
        const QString rest = line.mid(space + 1);
        const qsizetype next = rest.indexOf(u' ');
        key.fingerprint = next < 0 ? rest : rest.left(next);
        const QString tail = next < 0 ? QString() : rest.mid(next + 1);
        // The last " (" starts the type, so a comment may contain brackets itself. For "me@host
        // (ED25519)", 17 characters, `open` is 7: the comment is the first 7 characters and the
        // type the 17 - 7 - 3 = 7 characters from position 9.
        const qsizetype open = tail.lastIndexOf(QStringLiteral(" ("));
        if (open >= 0 && tail.endsWith(u')')) {
            key.comment = tail.left(open);
            key.type = tail.mid(open + 2, tail.size() - open - 3);
        } else {
            key.comment = tail;
        }
        keys.append(key);
    }
    return keys;
}

QStringList Agent::pkcs11Candidates()
{
    static const char *const paths[] = {
        "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",        "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so",
        "/usr/lib/opensc-pkcs11.so",                         "/usr/lib64/opensc-pkcs11.so",
        "/usr/lib/x86_64-linux-gnu/libykcs11.so",            "/usr/lib/x86_64-linux-gnu/libykcs11.so.2",
        "/usr/lib64/libykcs11.so",                           "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
        "/usr/lib/softhsm/libsofthsm2.so"};
    QStringList found;
    // Tests only that the file exists, not that it loads. The result keeps the table's order and
    // is empty when nothing is installed.
    for (const char *path : paths) {
        if (QFileInfo::exists(QLatin1StringView(path)))
            found.append(QLatin1StringView(path));
    }
    return found;
}
