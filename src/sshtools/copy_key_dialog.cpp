/*
 * Lets the user pick a public key and have it installed on a session's server, from a dialog with
 * two pages: one to choose the key, one to show the login conversation and the outcome. Every edit
 * of the key field runs check, which previews the key and enables or disables the copy button.
 * Then start reads the file afresh, switches pages and hands a job of copied values to the worker
 * thread. The result returns to the GUI thread in finish, which calls keyUse when the test login
 * worked, to say what that means for this session.
 */
#include "sshtools/copy_key_dialog.h"

#include "dialogs/owned_dialogs.h"
#include "sshtools/copy_key_worker.h"
#include "sshtools/login_panel.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Leaves text alone when the file cannot be opened. An empty file still counts as read;
// parsePublicKey is what then reports that it holds no key.
bool readKey(const QString &path, QString &text)
{
    QFile file(expandPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    text = QString::fromUtf8(file.readAll());
    return true;
}

} // namespace

CopyKeyDialog::CopyKeyDialog(const QJsonObject &session, const QString &configDir, const QString &keyPath,
                             QWidget *parent, int answerLimitMs)
    : QDialog(parent), session(session), configDir(configDir), answerLimitMs(answerLimitMs)
{
    setObjectName(QStringLiteral("copyKeyDialog"));
    resize(620, 420);
    const QString host = session.value(QStringLiteral("host")).toString();
    const QString user = session.value(QStringLiteral("username")).toString();
    setWindowTitle(QStringLiteral("Copy Public Key \u2014 ") + (user.isEmpty() ? QString() : user + u'@') + host);

    pages = new QStackedWidget(this);
    auto *choose = new QWidget(pages);
    auto *chooseLayout = new QVBoxLayout(choose);
    auto *intro = new QLabel(QStringLiteral("Adds your public key to ~/.ssh/authorized_keys on ") + host
                                 + QStringLiteral(" so this session can log in with the key instead of a password."),
                             choose);
    intro->setWordWrap(true);
    chooseLayout->addWidget(intro);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Public key:"), choose));
    keyCombo = new QComboBox(choose);
    keyCombo->setObjectName(QStringLiteral("copyKeyFile"));
    keyCombo->setEditable(true);
    row->addWidget(keyCombo, 1);
    auto *browse = new QPushButton(QStringLiteral("Browse\u2026"), choose);
    row->addWidget(browse);
    chooseLayout->addLayout(row);
    keyInfo = new QLabel(choose);
    keyInfo->setWordWrap(true);
    chooseLayout->addWidget(keyInfo);
    auto *explain = new QLabel(
        QStringLiteral("Corvaso logs in (asking for the password if needed), creates ~/.ssh and authorized_keys if "
                       "they are missing, sets the permissions SSH requires (700 and 600), adds the key unless it "
                       "is already there, then checks that the key logs in. The server needs a Unix-like shell "
                       "(Linux, BSD, macOS)."),
        choose);
    explain->setWordWrap(true);
    // Disabling a label only greys its text, which sets this note apart from the controls.
    explain->setEnabled(false);
    chooseLayout->addWidget(explain);
    chooseLayout->addStretch();
    pages->addWidget(choose);

    auto *work = new QWidget(pages);
    auto *workLayout = new QVBoxLayout(work);
    login = new LoginPanel(work);
    resultLabel = new QLabel(work);
    resultLabel->setObjectName(QStringLiteral("copyKeyResult"));
    resultLabel->setWordWrap(true);
    workLayout->addWidget(login, 1);
    workLayout->addWidget(resultLabel);
    pages->addWidget(work);

    auto *buttons = new QDialogButtonBox(this);
    copyButton = buttons->addButton(QStringLiteral("Copy Key to Server"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pages, 1);
    layout->addWidget(buttons);

    // Filled before editTextChanged is connected, so neither the found keys nor a preset path
    // triggers check; the one call at the end of the constructor covers both.
    keyCombo->addItems(findPublicKeys(session));
    if (!keyPath.isEmpty())
        keyCombo->setEditText(QDir::toNativeSeparators(keyPath));
    connect(browse, &QPushButton::clicked, this, [this] {
        // Answered later: the dialog may be closed while its chooser is up.
        askFilesToOpen(
            this, QStringLiteral("Public key"), QDir::home().filePath(QStringLiteral(".ssh")), false,
            [this](const QStringList &chosen) {
                // A cancelled choice leaves the field as it was. A new text runs check through
                // editTextChanged.
                if (!chosen.isEmpty())
                    keyCombo->setEditText(QDir::toNativeSeparators(chosen.first()));
            },
            QStringLiteral("Public keys (*.pub);;All files (*)"));
    });
    connect(keyCombo, &QComboBox::editTextChanged, this, [this] { check(); });
    // The box's accepted signal is not connected, so the accept-role button starts the work
    // without closing the dialog.
    connect(copyButton, &QPushButton::clicked, this, [this] { start(); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    check();
}

// The panel has to go first: its destructor sets closed and wakes a worker blocked in
// PanelIo::ask, which then returns false. The worker keeps its own share of the PanelIo, so that
// object outlives the panel.
CopyKeyDialog::~CopyKeyDialog()
{
    // A login question ends with its panel; a blocking call ends with the socket.
    delete login;
    login = nullptr;
    worker.stop();
}

// Reads and parses the file on the GUI thread at each edit, so a half-typed path shows as
// unreadable until it is complete.
void CopyKeyDialog::check()
{
    const QString text = keyCombo->currentText().trimmed();
    if (text.isEmpty()) {
        keyInfo->setTextFormat(Qt::PlainText);
        keyInfo->setText(QStringLiteral("Choose a public key (a .pub file). Tools \u2192 Generate SSH key can make one."));
        copyButton->setEnabled(false);
        return;
    }
    QString contents;
    QString error;
    PublicKeyLine key;
    // An empty error stands for a usable key from here on. The result of parsePublicKey can be
    // dropped because each of its failing returns sets the error.
    if (!readKey(text, contents))
        error = QStringLiteral("Cannot read ") + text + u'.';
    else
        (void)parsePublicKey(contents, key, error);
    copyButton->setEnabled(error.isEmpty());
    // The colour span needs rich text, so the path, the key's comment and the error are escaped; a
    // comment such as <b>work</b> then shows as typed.
    keyInfo->setTextFormat(Qt::RichText);
    if (!error.isEmpty())
        keyInfo->setText(QStringLiteral("<span style='color:#c0392b'>") + error.toHtmlEscaped()
                         + QStringLiteral("</span>"));
    else
        keyInfo->setText((key.type + QStringLiteral(" key")
                          + (key.comment.isEmpty() ? QString() : QStringLiteral(", \"") + key.comment + u'"'))
                             .toHtmlEscaped());
}

// The file may have changed since the last check, so it is read and parsed again. Failures up to
// the page switch stay on the first page, where the user can choose another key.
void CopyKeyDialog::start()
{
    const QString path = expandPath(keyCombo->currentText());
    QString contents;
    QString error;
    PublicKeyLine key;
    if (!readKey(path, contents)) {
        keyInfo->setTextFormat(Qt::PlainText);
        keyInfo->setText(QStringLiteral("Cannot read the key."));
        return;
    }
    if (!parsePublicKey(contents, key, error)) {
        keyInfo->setTextFormat(Qt::PlainText);
        keyInfo->setText(error);
        return;
    }
    // The private key is looked for beside the public one by cutting the four characters of
    // ".pub": /home/ann/.ssh/id_rsa.pub gives /home/ann/.ssh/id_rsa if that is a file. Otherwise
    // it stays empty and the worker skips the test login.
    privateKey.clear();
    if (path.endsWith(QStringLiteral(".pub")) && QFileInfo(path.chopped(4)).isFile())
        privateKey = path.chopped(4);
    pages->setCurrentIndex(1);
    // With the button hidden, a click cannot launch a second job on the same worker.
    copyButton->hide();
    cancelButton->setText(QStringLiteral("Cancel"));
    // An empty folder is the failure signal, with the reason in error. The pages have already
    // switched, so it is reported through finish like a worker's failure.
    const QString folder = copyKeyFolder(session, error);
    if (folder.isEmpty()) {
        finish(false, error, false);
        return;
    }
    CopyKeyJob job{login->io, session, configDir, key, privateKey, folder, answerLimitMs};
    // The result is queued to the application object, not to this dialog, so it can arrive after
    // the dialog is gone; the QPointer is null by then and the result is dropped.
    copyKeyLaunch(worker, std::move(job),
                  [dialog = QPointer<CopyKeyDialog>(this)](bool success, const QString &text, bool keyLogsIn) {
                      if (dialog)
                          dialog->finish(success, text, keyLogsIn);
                  });
}

void CopyKeyDialog::finish(bool success, const QString &outcome, bool keyLogsIn)
{
    login->finished();
    login->setStep(QString());
    // The worker reports keyLogsIn only after a login with privateKey, so keyUse can count on that
    // path being set. A key that was added but failed its test login still comes as a success,
    // with the explanation in outcome.
    const QString text = keyLogsIn ? outcome + u'\n' + keyUse() : outcome;
    done = true;
    ok = success;
    result = text;
    resultLabel->setText(success ? text : QStringLiteral("Failed: ") + text);
    cancelButton->setText(QStringLiteral("Close"));
}

QString CopyKeyDialog::keyUse()
{
    const QString worked = QStringLiteral("A test login with the key worked");
    const QString named = expandPath(session.value(QStringLiteral("keyFile")).toString());
    const QString key = QDir::toNativeSeparators(privateKey);
    // QFileInfo compares file locations, not spelling. A session that names another key is left
    // unchanged and the user is only told.
    if (!named.isEmpty() && QFileInfo(named) != QFileInfo(privateKey))
        return worked + QStringLiteral(", but this session logs in with another private key (%1). Choose %2 as its "
                                       "private key to log in with this one.")
                            .arg(QDir::toNativeSeparators(named), key);
    QString kept;
    if (named.isEmpty()) {
        QString error;
        // An unset keepKey is tested first because calling an empty std::function throws. A
        // refusal without a reason is worded as a session that is not saved.
        if (!keepKey || !keepKey(session.value(QStringLiteral("id")).toString(), privateKey, error))
            return worked + QStringLiteral(", but this session could not keep it as its private key (%1). Choose %2 "
                                           "as the session's private key to log in without a password.")
                                .arg(error.isEmpty() ? QStringLiteral("it is not a saved session") : error, key);
        // Keeps the dialog's own copy of the session in step with what keepKey stored.
        session.insert(QStringLiteral("keyFile"), privateKey);
        kept = QStringLiteral(": %1 is now this session's private key").arg(key);
    }
    const QStringList order = session.value(QStringLiteral("auth"))
                                  .toString(QStringLiteral("publickey,keyboard-interactive,password"))
                                  .split(u',');
    // Entries are trimmed, so "password, publickey" counts as trying keys. The default order, used
    // when the session has no auth string, includes publickey.
    const bool triesKeys = std::any_of(order.begin(), order.end(),
                                       [](const QString &method) { return method.trimmed() == u"publickey"; });
    if (!triesKeys)
        return worked + kept
            + QStringLiteral(", but the session's Authentication order leaves out publickey, so it still asks for a "
                             "password. Add publickey to that order to log in with the key.");
    if (!kept.isEmpty())
        return worked + kept + QStringLiteral(", so it will now log in without a password.");
    // Reached only when the session already named this very key, so nothing had to be kept.
    return worked + QStringLiteral(": this session will now log in without a password.");
}
