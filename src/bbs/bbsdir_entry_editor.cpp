/*
 * Shows the form in which a directory entry is added, edited or copied, and applies the add, edit
 * and remove actions to the directory. editDialog() returns at once and hands the edited object to
 * a callback when the form is accepted, so the callers do their directory work there, on the state
 * the directory has by then. An entry's "source" decides what happens to it: a manual one is
 * edited in place or deleted, any other is copied into a new manual entry when edited, and the
 * built-in one cannot be removed. A change goes into `directory` first, then saveLater() and
 * refresh() follow.
 */
#include "bbs/bbsdir_dialog.h"

#include "app/config.h"
#include "dialogs/owned_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>

namespace {

const QStringList connectionTypes{"Telnet", "RLogin", "SSH2", "Raw TCP"};

// Telnet, Raw TCP and any protocol not named here, an empty one included, get 23.
int defaultPort(const QString &protocol)
{
    if (protocol == QLatin1String("SSH2"))
        return 22;
    if (protocol == QLatin1String("RLogin"))
        return 513;
    return 23;
}

// Has to know each port that defaultPort() returns. If 22 were not here, a form switched to SSH2
// would keep 22 when the user went on to RLogin, instead of moving to 513.
bool isDefaultPort(int port)
{
    return port == 22 || port == 23 || port == 513;
}

} // namespace

// Answered later, like every question of the directory: it may be closed, or the
// program quit, while the form is up.
void BbsDirectoryDialog::editDialog(const QJsonObject &entry, const QString &title,
                                    std::function<void(const QJsonObject &)> saved)
{
    auto *form = new QDialog(this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowTitle(title);
    auto *layout = new QFormLayout(form);
    auto *name = new QLineEdit(entry.value("name").toString(), form);
    name->setObjectName(QStringLiteral("bbsEditName"));
    auto *type = new QComboBox(form);
    type->addItems(connectionTypes);
    const QString protocol = entry.value("protocol").toString();
    // A stored protocol outside the four choices shows as Telnet.
    type->setCurrentText(connectionTypes.contains(protocol) ? protocol : QStringLiteral("Telnet"));
    auto *host = new QLineEdit(entry.value("host").toString(), form);
    host->setObjectName(QStringLiteral("bbsEditHost"));
    auto *port = new QSpinBox(form);
    port->setRange(1, 65535);
    const QJsonValue storedPort = entry.value("port");
    const double wanted = storedPort.toDouble();
    // Takes a whole number from 1 up and cuts it to 65535 before it becomes an int, so 70000 gives
    // 65535. A port of 0, 22.5 or the text "2323" gives 23.
    port->setValue(storedPort.isDouble() && wanted >= 1 && wanted == qint64(wanted) ? int(qMin(wanted, 65535.0))
                                                                                     : 23);
    auto *user = new QLineEdit(entry.value("username").toString(), form);
    auto *description = new QPlainTextEdit(entry.value("description").toString(), form);
    description->setMaximumHeight(80);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, form);
    layout->addRow(QStringLiteral("Name"), name);
    layout->addRow(QStringLiteral("Connection type"), type);
    layout->addRow(QStringLiteral("Address"), host);
    layout->addRow(QStringLiteral("Port"), port);
    layout->addRow(QStringLiteral("User name"), user);
    layout->addRow(QStringLiteral("Description"), description);
    layout->addRow(box);

    // A port the user typed stays; only a default follows the type.
    QObject::connect(type, &QComboBox::currentTextChanged, form, [port](const QString &text) {
        // Only the number is looked at, not who set it: with 23 in the box, choosing SSH2 gives
        // 22, while 2323 stays. The connection is made after the stored type and port are filled
        // in, so opening the form changes no port.
        if (isDefaultPort(port->value()))
            port->setValue(defaultPort(text));
    });
    QObject::connect(box, &QDialogButtonBox::rejected, form, &QDialog::reject);
    // Ok goes through this check instead of straight to accept(), so a refused form stays open
    // with what the user typed. A name or address of blanks counts as empty.
    QObject::connect(box, &QDialogButtonBox::accepted, form, [form, name, host, title] {
        if (name->text().trimmed().isEmpty() || host->text().trimmed().isEmpty()) {
            showNotice(form, QMessageBox::Warning, title, QStringLiteral("A BBS needs a name and an address."));
            return;
        }
        form->accept();
    });
    QObject::connect(form, &QDialog::accepted, this,
                     [edited = entry, name, type, host, port, user, description, saved = std::move(saved)]() mutable {
                         // `edited` starts as the entry the form was opened with, so keys the form
                         // does not show, such as "id" and "source", reach the callback unchanged.
                         edited.insert("name", name->text().trimmed());
                         edited.insert("protocol", type->currentText());
                         edited.insert("host", host->text().trimmed());
                         edited.insert("port", port->value());
                         edited.insert("username", user->text().trimmed());
                         edited.insert("description", description->toPlainText().trimmed());
                         saved(edited);
                     });
    form->open();
}

// Makes a manual entry from `fields` and returns its new id. Just the six keys below are taken
// over, so an id or source that came along from a copied entry cannot end up in the new one.
QString BbsDirectoryDialog::addEntry(const QJsonObject &fields)
{
    QJsonObject entry;
    for (const char *key : {"name", "protocol", "host", "port", "username", "description"}) {
        if (fields.contains(QLatin1String(key)))
            entry.insert(QLatin1String(key), fields.value(QLatin1String(key)));
    }
    // An absent port, or one that is not a number, follows the protocol: SSH2 without a port is
    // stored with 22.
    if (!entry.value("port").isDouble())
        entry.insert("port", defaultPort(entry.value("protocol").toString()));
    const QString id = newId();
    entry.insert("id", id);
    entry.insert("source", "manual");
    directory.put(entry);
    saveLater();  // a failure stays in directory.error; the next save writes it
    refresh();
    return id;
}

void BbsDirectoryDialog::addClicked()
{
    // select() needs the new entry to be in the directory already, which addEntry() has seen to,
    // refresh() included, before it returns the id.
    editDialog(QJsonObject{{"protocol", "Telnet"}, {"port", 23}}, QStringLiteral("Add a BBS"),
               [this](const QJsonObject &entry) { select(addEntry(entry)); });
}

void BbsDirectoryDialog::editSelected()
{
    const QJsonObject entry = directory.entry(selectedId());
    if (entry.isEmpty())
        return;
    if (entry.value("source").toString() == QLatin1String("manual")) {
        // Answered later: what the user changed goes onto the entry as it is then,
        // and an entry removed meanwhile (by a script) stays removed.
        editDialog(entry, QStringLiteral("Edit BBS"), [this, entry](const QJsonObject &edited) {
            const QString id = entry.value("id").toString();
            QJsonObject now = directory.entry(id);
            if (now.isEmpty()) {
                showNotice(this, QMessageBox::Warning, QStringLiteral("Edit BBS"),
                           entry.value("name").toString()
                               + QStringLiteral(" was removed from the directory while it was being edited, so "
                                                "the changes were not saved."));
                return;
            }
            bool changed = false;
            // Compares with the entry as it was when the form opened, not with `now`. If the user
            // changes only the host while something else updates another field of the entry, just
            // the host is written and the other update survives.
            for (auto it = edited.begin(); it != edited.end(); ++it) {
                if (entry.value(it.key()) != it.value()) {
                    now.insert(it.key(), it.value());
                    changed = true;
                }
            }
            // Ok without a change causes neither a save nor a refresh.
            if (!changed)
                return;
            directory.put(now);
            saveLater();
            refresh();
        });
        return;
    }
    QJsonObject copy = BbsDirectory::effective(entry);
    for (const char *key : {"override", "lastConnected", "connections", "newer"})
        copy.remove(QLatin1String(key));
    // The original stays as it is. addEntry() gives the copy its own id and the source "manual",
    // so later list updates pass it by.
    editDialog(copy, QStringLiteral("Copy to your BBS systems"),
               [this](const QJsonObject &edited) { (void)addEntry(edited); });
}

void BbsDirectoryDialog::removeClicked()
{
    const QString id = selectedId();
    const QJsonObject entry = directory.entry(id);
    // Only deleting a manual entry loses what the user typed in, so only that is asked about.
    if (entry.value("source").toString() != QLatin1String("manual")) {
        (void)removeEntry(id);
        return;
    }
    // Answered later: the directory may be closed, or the program quit, meanwhile.
    askQuestion(this, QStringLiteral("BBS Directory"),
                QStringLiteral("Remove ") + entry.value("name").toString() + QLatin1Char('?'),
                QMessageBox::Yes | QMessageBox::No, [this, id](QMessageBox::StandardButton answer) {
                    // Only the id is kept for the answer; removeEntry() looks the entry up again
                    // at that time.
                    if (answer == QMessageBox::Yes)
                        (void)removeEntry(id);
                });
}

// Returns whether the directory was changed. "Remove" depends on the source: a manual entry is
// deleted, the built-in one is refused, and an entry from a list stays but loses what using it
// left behind.
bool BbsDirectoryDialog::removeEntry(const QString &id)
{
    QJsonObject entry = directory.entry(id);
    const QString source = entry.value("source").toString();
    if (source == QLatin1String("builtin"))
        return false;
    if (source == QLatin1String("manual")) {
        if (!directory.remove(id))
            return false;
    } else {
        if (!connected(entry))
            return false;
        for (const char *key : {"lastConnected", "connections", "newer"})
            entry.remove(QLatin1String(key));
        directory.put(entry);
    }
    saveLater();
    refresh();
    return true;
}
