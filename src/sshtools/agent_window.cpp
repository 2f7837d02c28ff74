/*
 * Builds the agent window and shows the agent's state and keys in it. Commands go through
 * runAgent, which disables the buttons, starts ssh-add and passes the result to a callback.
 * refresh uses it to fill the tree and write the state line; report refreshes first and then adds
 * an action's result below that line. `running` counts the unfinished commands, so each
 * setWorking(true) needs its setWorking(false).
 */
#include "sshtools/agent_window.h"

#include "ssh/ssh_agent_socket.h"
#include "sshtools/agent.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

AgentWindow::AgentWindow(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("SSH Agent"));
    setObjectName(QStringLiteral("agentWindow"));
    resize(760, 460);
    stateLabel = new QLabel(this);
    stateLabel->setObjectName(QStringLiteral("agentState"));
    stateLabel->setWordWrap(true);
    // Rich text is needed for the colour and line break in report, so paths and tool output have
    // to be escaped before they are put in.
    stateLabel->setTextFormat(Qt::RichText);
    keyTree = new QTreeWidget(this);
    keyTree->setObjectName(QStringLiteral("agentKeys"));
    // refresh fills the columns in this order, and removeSelected reads the fingerprint from
    // column 2.
    keyTree->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Bits"), QStringLiteral("Fingerprint"),
                              QStringLiteral("Comment")});
    keyTree->setRootIsDecorated(false);
    keyTree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    keyTree->header()->setStretchLastSection(true);

    auto *grid = new QGridLayout;
    const struct {
        int row, column;
        const char *text;
        void (AgentWindow::*action)();
    } cells[] = {
        {1, 1, "Add Key File\u2026", &AgentWindow::addKeyFile},
        {1, 2, "Remove Selected", &AgentWindow::removeSelected},
        {1, 3, "Remove All\u2026", &AgentWindow::removeAll},
        {2, 1, "Add Smartcard / Token\u2026", &AgentWindow::addToken},
        {2, 2, "Remove Smartcard Keys\u2026", &AgentWindow::removeToken},
        {3, 1, "Lock\u2026", &AgentWindow::lock},
        {3, 2, "Unlock\u2026", &AgentWindow::unlock},
        {3, 3, "Start an Agent for Corvaso", &AgentWindow::startAgent},
    };
    for (const auto &cell : cells) {
        auto *button = new QPushButton(QString::fromUtf8(cell.text), this);
        grid->addWidget(button, cell.row, cell.column);
        // The table is gone by the time of a click, so the lambda keeps its own copy of the member
        // pointer.
        connect(button, &QPushButton::clicked, this, [this, action = cell.action] { (this->*action)(); });
        buttons.append(button);
    }
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *refreshButton = box->addButton(QStringLiteral("Refresh"), QDialogButtonBox::ActionRole);
    // Refresh is disabled along with the actions while a command runs. Close is not in the list,
    // so the window can be closed at any time.
    buttons.append(refreshButton);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(stateLabel);
    layout->addWidget(keyTree, 1);
    layout->addLayout(grid);
    layout->addWidget(box);
    refresh();
}

void AgentWindow::setWorking(bool on)
{
    // The buttons come back only at zero: two overlapping runs count 2, 1, 0. When a callback
    // starts a follow-up run the count goes 1, 0, 1 within one event, so no click can slip in
    // between.
    running += on ? 1 : -1;
    for (QAbstractButton *button : std::as_const(buttons))
        button->setEnabled(running == 0);
}

void AgentWindow::runAgent(const QStringList &arguments, const QString &secret, Finished then)
{
    setWorking(true);
    // Passing the window as context ties the callback to its lifetime, which is what makes the
    // captured `this` valid.
    Agent::runAsync(arguments, secret, this, [this, then = std::move(then)](bool ok, const QString &output) {
        setWorking(false);
        then(ok, output);
    });
}

void AgentWindow::refresh(std::function<void()> after)
{
    keyTree->clear();
    const QString socket = sshAgentSocket();
    // With no socket there is nothing to ask, but `after` still runs, so a message from report is
    // not lost.
    if (socket.isEmpty()) {
        stateLabel->setText(QStringLiteral("No SSH agent is running for this desktop. Start one for Corvaso below, "
                                           "or start your desktop's agent."));
        if (after)
            after();
        return;
    }
    const QString name =
        socket + (Agent::startedHere() ? QStringLiteral(" (started by Corvaso; stopped when Corvaso closes)") : QString());
    runAgent({QStringLiteral("-l")}, QString(), [this, name, after](bool ok, const QString &output) {
        // Cleared a second time because two refreshes can overlap: both clear the tree at the
        // start, and without this the later answer would add its rows to those of the earlier one.
        keyTree->clear();
        // ssh-add also exits with a failure status when the agent is merely empty. That case is
        // shown as a normal list with 0 keys; the other failures are told apart by words in the
        // tool's text.
        if (!ok && !output.contains(QStringLiteral("no identities"))) {
            if (output.contains(QStringLiteral("locked")))
                stateLabel->setText(QStringLiteral("The agent at ") + name.toHtmlEscaped()
                                    + QStringLiteral(" is locked. Unlock it to see its keys."));
            else if (output.contains(QStringLiteral("connect")) || output.contains(QStringLiteral("Could not open")))
                stateLabel->setText(QStringLiteral("Cannot reach the SSH agent (") + output.toHtmlEscaped()
                                    + QStringLiteral(")."));
            else
                stateLabel->setText(output.toHtmlEscaped());
        } else {
            const QList<AgentKey> keys = Agent::parseList(output);
            for (const AgentKey &key : keys)
                new QTreeWidgetItem(keyTree, {key.type, key.bits, key.fingerprint, key.comment});
            stateLabel->setText(QStringLiteral("Agent: %1 \u2014 %2 key(s).").arg(name.toHtmlEscaped()).arg(keys.size()));
        }
        if (after)
            after();
    });
}

void AgentWindow::report(bool ok, const QString &text)
{
    // refresh replaces the label's text when its answer arrives, so the message can only be added
    // afterwards, in the callback. `text` is copied because it is used after this call has
    // returned.
    refresh([this, ok, text] {
        if (text.isEmpty())
            return;
        // Escaped before the tags are put around it, so only our own markup takes effect.
        const QString escaped = text.toHtmlEscaped();
        stateLabel->setText(stateLabel->text() + QStringLiteral("<br>")
                            + (ok ? escaped
                                  : QStringLiteral("<span style='color:#c0392b'>") + escaped
                                        + QStringLiteral("</span>")));
    });
}
