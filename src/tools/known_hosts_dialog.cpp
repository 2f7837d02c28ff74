/*
 * Shows the trust file as editable text and writes the whole text back on Save. The constructor
 * keeps a hash of the bytes it displayed; save() hashes the file again and goes straight to
 * write() only if nothing differs and both reads worked. Otherwise it asks first, and a Yes counts
 * only for the file state the question was about. Import and Export work on the editor's text, not
 * on the trust file itself.
 */
#include "tools/known_hosts_dialog.h"

#include "app/save_file.h"
#include "dialogs/owned_dialogs.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

const QString title = QStringLiteral("Host keys");

} // namespace

// Tells three cases apart: a missing file gives an empty hash, an unreadable one an empty hash
// with the flag set, and a file that was read a 32-byte hash, even if it has no content. `content`
// is left untouched unless the file was read.
QByteArray knownHostsFileHash(const QString &path, bool &unreadable, QByteArray *content)
{
    unreadable = false;
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable = true;
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (content)
        *content = bytes;
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

KnownHostsDialog::KnownHostsDialog(const QString &path, QWidget *parent) : QDialog(parent), path(path)
{
    setWindowTitle(QStringLiteral("Host trust database"));
    resize(860, 480);
    auto *note = new QLabel(QStringLiteral("Trusted host keys for this application profile. Remove only keys you "
                                           "intend to verify again; do not replace a changed key without verifying "
                                           "its fingerprint."),
                            this);
    note->setWordWrap(true);
    editor = new QPlainTextEdit(this);
    editor->setObjectName(QStringLiteral("knownHostsText"));
    QByteArray content;
    // Text and hash come from the same read, so openedHash stands for exactly what the editor was
    // given. Two separate reads could miss a key added between them.
    openedHash = knownHostsFileHash(path, unreadable, &content);
    editor->setPlainText(QString::fromUtf8(content));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    QObject::connect(buttons->addButton(QStringLiteral("Import…"), QDialogButtonBox::ActionRole),
                     &QPushButton::clicked, this, [this] { importFile(); });
    QObject::connect(buttons->addButton(QStringLiteral("Export…"), QDialogButtonBox::ActionRole),
                     &QPushButton::clicked, this, [this] { exportFile(); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(editor, 1);
    layout->addWidget(buttons);
}

void KnownHostsDialog::importFile()
{
    askFilesToOpen(this, QStringLiteral("Import OpenSSH known_hosts"), QString(), false,
                   [this](const QStringList &chosen) {
                       // value(0) gives an empty string for an empty list, where indexing would
                       // not be allowed; the isEmpty() test then ends the import before anything
                       // is opened.
                       QFile file(chosen.value(0));
                       if (chosen.isEmpty() || !file.open(QIODevice::ReadOnly))
                           return;
                       // Appending starts a new line, so imported entries do not run into the last
                       // one. Duplicates stay, and the trust file is unchanged until Save.
                       editor->appendPlainText(QString::fromUtf8(file.readAll()));
                   });
}

void KnownHostsDialog::exportFile()
{
    askFileToSave(this, QStringLiteral("Export known hosts"), QString(), [this](const QString &chosen) {
        if (chosen.isEmpty())
            return;
        QSaveFile out(chosen);
        // Exports the text as it stands in the editor, including edits not saved yet.
        if (saveFileWrite(out, editor->toPlainText().toUtf8()))
            return;
        showNotice(this, QMessageBox::Warning, title,
                   QStringLiteral("Could not export the trust database.\n") + QDir::toNativeSeparators(chosen)
                       + QStringLiteral(": ") + out.errorString());
    });
}

// A connection may have trusted a new host while the editor was open, and a file
// that could not be read was shown empty: saving would silently drop those keys.
// A Yes agrees to replace the file as the question found it; one that changed again
// while the question was open (a key trusted or removed meanwhile) is asked about anew.
void KnownHostsDialog::save()
{
    bool nowUnreadable = false;
    const QByteArray now = knownHostsFileHash(path, nowUnreadable);
    QString why;
    // The flags are tested before the hashes because an unreadable file hashes as empty, the same
    // as one that was missing when the editor opened.
    if (unreadable || nowUnreadable)
        why = QStringLiteral("%1 could not be read, so this editor does not show the keys it holds.");
    else if (now != openedHash)
        why = QStringLiteral("%1 changed since this editor opened it; an SSH connection may have added a key.");
    else
        return write();
    QMessageBox *box = askQuestion(
        this, title, why.arg(QDir::toNativeSeparators(path)) + QStringLiteral("\nOverwrite it with the text shown here?"),
        QMessageBox::Yes | QMessageBox::No, [this, now, nowUnreadable](QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Yes)
                return;
            bool unreadableAtAnswer = false;
            // Say the editor opened on state A and the question found B. If the file is still B, a
            // Yes writes; if it has become C, save() runs again and asks about C.
            if (knownHostsFileHash(path, unreadableAtAnswer) != now || unreadableAtAnswer != nowUnreadable)
                return save();
            write();
        });
    // Pressing Enter by reflex then leaves the file as it is.
    box->setDefaultButton(QMessageBox::No);
}

void KnownHostsDialog::write()
{
    const QString folder = QFileInfo(path).absolutePath();
    QSaveFile out(path);
    QString why;
    // The folder comes first, as QSaveFile cannot create its file in one that does not exist;
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        why = QDir::toNativeSeparators(folder) + QStringLiteral(": the folder cannot be made.");
    else if (!saveFileWrite(out, editor->toPlainText().toUtf8()))
        why = QDir::toNativeSeparators(path) + QStringLiteral(": ") + out.errorString();
    if (why.isEmpty()) {
        // Closing here also means openedHash need not be brought up to date with the text just
        // written.
        accept();
        return;
    }
    // The dialog stays open, so the edits are not lost with the failure.
    showNotice(this, QMessageBox::Warning, title, QStringLiteral("Could not save the trust database.\n") + why);
}
