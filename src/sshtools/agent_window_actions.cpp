/*
 * Turns the window's buttons into agent commands: ask for what is needed, build the arguments,
 * run, and let report show the result and the new key list. Nothing here waits; each step
 * continues in the callback of the one before. Passphrases, PINs and lock passwords go to runAgent
 * as the secret and not among the arguments. Removing one key takes three runs in a row, and
 * starting an agent goes to Agent directly.
 */
#include "sshtools/agent_window.h"

#include "dialogs/owned_dialogs.h"
#include "sshtools/agent.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>

// Every question here is a child of the window, answered later: the window may be
// closed, or the program quit, while one is up.
void AgentWindow::addKeyFile()
{
    askFilesToOpen(this, QStringLiteral("Private key"), QDir::home().filePath(QStringLiteral(".ssh")), false,
                   [this](const QStringList &chosen) {
                       if (!chosen.isEmpty())
                           askKeyOptions(chosen.first());
                   });
}

void AgentWindow::askKeyOptions(const QString &path)
{
    auto *dialog = new QDialog(this);
    // The dialog deletes itself and its fields once closed. `finished` is emitted before that, so
    // the handler below can still read them.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Add key to agent"));
    auto *form = new QFormLayout(dialog);
    form->addRow(QStringLiteral("Key:"), new QLabel(QDir::toNativeSeparators(path), dialog));
    auto *passphrase = new QLineEdit(dialog);
    passphrase->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Passphrase (blank if none):"), passphrase);
    auto *minutes = new QSpinBox(dialog);
    // 10080 minutes are 7 days. The lowest value, 0, is shown as "Until removed" and adds no time
    // limit to the command.
    minutes->setRange(0, 10080);
    minutes->setSuffix(QStringLiteral(" minutes"));
    minutes->setSpecialValueText(QStringLiteral("Until removed"));
    form->addRow(QStringLiteral("Keep for:"), minutes);
    auto *confirm = new QCheckBox(QStringLiteral("Ask before each use"), dialog);
    form->addRow(confirm);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(box);
    connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::finished, this, [this, path, passphrase, minutes, confirm](int result) {
        // The passphrase is taken out and the field emptied before the result is checked, so this
        // happens after Cancel too.
        const QString secret = passphrase->text();
        passphrase->clear();
        if (result != QDialog::Accepted)
            return;
        QStringList arguments;
        // ssh-add takes plain numbers as seconds: 90 minutes become "-t 5400".
        if (minutes->value() > 0)
            arguments << QStringLiteral("-t") << QString::number(minutes->value() * 60);
        if (confirm->isChecked())
            arguments << QStringLiteral("-c");
        arguments << QDir::toNativeSeparators(path);
        runAgent(arguments, secret, [this](bool ok, const QString &output) { report(ok, output); });
    });
    // Returns at once; the answer comes through `finished`.
    dialog->open();
}

void AgentWindow::removeSelected()
{
    const QTreeWidgetItem *row = keyTree->currentItem();
    if (!row)
        return;
    // Copied now, because a refresh may delete the row before the runs below have finished.
    const QString fingerprint = row->text(2);
    runAgent({QStringLiteral("-L")}, QString(), [this, fingerprint](bool, const QString &publicKeys) {
        runAgent({QStringLiteral("-l")}, QString(), [this, fingerprint, publicKeys](bool, const QString &listing) {
            const QList<AgentKey> keys = Agent::parseList(listing);
            qsizetype index = -1;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                if (keys.at(i).fingerprint == fingerprint)
                    index = i;
            }
            const QStringList lines = publicKeys.split(u'\n', Qt::SkipEmptyParts);
            // Also catches a listing that failed or came back empty: it yields no keys, so the
            // index stays -1.
            if (index < 0 || index >= lines.size()) {
                report(false, QStringLiteral("That key is no longer in the agent."));
                return;
            }
            // Shared because a std::function needs captures it can copy, and QTemporaryDir cannot
            // be copied.
            auto folder = std::make_shared<QTemporaryDir>();
            QFile file(folder->filePath(QStringLiteral("key.pub")));
            if (!folder->isValid() || !file.open(QIODevice::WriteOnly)
                || file.write((lines.at(index) + u'\n').toUtf8()) < 0) {
                report(false, QStringLiteral("Cannot write a temporary file."));
                return;
            }
            // Closing writes out the buffered line; ssh-add opens the file by name and would
            // otherwise find it empty.
            file.close();
            // Capturing `folder` keeps the directory until ssh-add has finished. It is deleted
            // with the last copy of the callback.
            runAgent({QStringLiteral("-d"), file.fileName()}, QString(), [this, folder](bool ok, const QString &output) {
                report(ok, output);
            });
        });
    });
}

void AgentWindow::removeAll()
{
    askQuestion(this, QStringLiteral("SSH Agent"), QStringLiteral("Remove all keys from the SSH agent?"),
                QMessageBox::Yes | QMessageBox::No, [this](QMessageBox::StandardButton answer) {
                    if (answer == QMessageBox::Yes)
                        runAgent({QStringLiteral("-D")}, QString(),
                                 [this](bool ok, const QString &output) { report(ok, output); });
                });
}

// Shared by adding and removing a token. `chosen` gets a trimmed name and is not called for a
// blank one.
void AgentWindow::chooseModule(const QString &label, std::function<void(const QString &)> chosen)
{
    askItem(this, QStringLiteral("Smartcard or token"), label, Agent::pkcs11Candidates(), true,
            [chosen = std::move(chosen)](const QString &picked) {
                if (const QString module = picked.trimmed(); !module.isEmpty())
                    chosen(module);
            });
}

void AgentWindow::addToken()
{
    chooseModule(QStringLiteral("PKCS#11 library (for example opensc-pkcs11.so):"), [this](const QString &module) {
        askText(this, QStringLiteral("Smartcard or token"), QStringLiteral("PIN:"), QLineEdit::Password, QString(),
                [this, module](QString pin) {
                    // An empty PIN counts as no secret in Agent::runAsync, so ssh-add then runs
                    // with askpass turned off.
                    runAgent({QStringLiteral("-s"), module}, pin,
                             [this](bool ok, const QString &output) { report(ok, output); });
                    pin.fill(QChar(0));
                });
    });
}

void AgentWindow::removeToken()
{
    chooseModule(QStringLiteral("PKCS#11 library:"), [this](const QString &module) {
        // Taking a module's keys out of the agent needs no PIN, so there is no second question.
        runAgent({QStringLiteral("-e"), module}, QString(),
                 [this](bool ok, const QString &output) { report(ok, output); });
    });
}

void AgentWindow::lock()
{
    askText(this, QStringLiteral("Lock agent"), QStringLiteral("Choose a password to unlock it with:"),
            QLineEdit::Password, QString(), [this](const QString &password) {
                // An empty password would count as no secret, leaving ssh-add without an answer,
                // so nothing is run. ssh-add asks for a new lock password twice, and the one
                // secret answers both.
                if (!password.isEmpty())
                    runAgent({QStringLiteral("-x")}, password,
                             [this](bool ok, const QString &output) { report(ok, output); });
            });
}

void AgentWindow::unlock()
{
    askText(this, QStringLiteral("Unlock agent"), QStringLiteral("Password:"), QLineEdit::Password, QString(),
            [this](const QString &password) {
                // The options differ only in case: "-x" locks and "-X" unlocks. After a success,
                // the refresh in report lists the keys again.
                runAgent({QStringLiteral("-X")}, password,
                         [this](bool ok, const QString &output) { report(ok, output); });
            });
}

void AgentWindow::startAgent()
{
    // runAgent only runs ssh-add, so the working state is switched on and off by hand here. The
    // new agent is published before this callback runs, so the refresh in report already asks the
    // new one.
    setWorking(true);
    Agent::startAsync(this, [this](bool ok, const QString &message) {
        setWorking(false);
        report(ok, message);
    });
}
