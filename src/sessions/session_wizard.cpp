/*
 * Builds a three-page wizard and turns its entries into a session record. The editors are filled
 * from the given record, and changing the protocol shows other rows and resets the port. On finish
 * the entries are laid over the given record, the BBS preset is added if asked for, and the result
 * is checked. A good record goes to the caller's callback, while a bad one brings a notice and
 * then the same wizard again. Everything runs from signals, so the function returns while the
 * wizard is still open.
 */
#include "sessions/session_wizard.h"

#include "app/protocols.h"

#include "dialogs/owned_dialogs.h"
#include "sessions/bbs_preset.h"
#include "sessions/validation.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QWizard>
#include <QWizardPage>

#include <memory>

namespace {

// The editors of the three pages; the device list is filled on first use.
struct WizardRows {
    QComboBox *protocol = nullptr;
    QLineEdit *host = nullptr;
    QSpinBox *port = nullptr;
    QLineEdit *username = nullptr;
    QLineEdit *domain = nullptr;
    QComboBox *device = nullptr;
    QLineEdit *shell = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *folder = nullptr;
    QPlainTextEdit *description = nullptr;
    QFormLayout *details = nullptr;
};

// The editor starts without a parent. Adding it to a page's form hands it to that page, so it is
// freed with the wizard.
template <typename Editor>
Editor *wizardEditor(const char *objectName)
{
    auto *editor = new Editor;
    editor->setObjectName(QLatin1String(objectName));
    return editor;
}

// Pages appear in the order of these calls. The wizard takes the page and the page takes the form,
// so the caller owns neither.
QFormLayout *wizardPage(QWizard &wizard, const QString &title)
{
    auto *page = new QWizardPage;
    page->setTitle(title);
    auto *form = new QFormLayout(page);
    wizard.addPage(page);
    return form;
}

// The note lands below the rows added so far, so call this after them.
void wizardNote(QFormLayout *form, const QString &text)
{
    auto *note = new QLabel(text);
    note->setWordWrap(true);
    form->addRow(note);
}

// Shows the rows that suit the protocol; for Serial it also fills the device list. Every editor
// named here must already be a row of the details form, because the form finds the row by its
// editor. Hiding a row keeps its text, so switching from SSH2 to Serial and back loses no
// hostname.
void wizardShowRows(WizardRows &rows, const QString &protocol, const QString &device)
{
    const bool network = protocol != QLatin1String("Local Shell") && protocol != QLatin1String("Serial");
    // Telnet and Raw TCP are network protocols outside this list, so they show host and port but
    // no username.
    const bool login = protocol == QLatin1String("SSH2") || protocol == QLatin1String("SFTP")
                       || protocol == QLatin1String("RLogin") || protocol == QLatin1String("RDP");
    rows.details->setRowVisible(rows.host, network);
    rows.details->setRowVisible(rows.port, network);
    rows.details->setRowVisible(rows.username, login);
    rows.details->setRowVisible(rows.domain, protocol == QLatin1String("RDP"));
    rows.details->setRowVisible(rows.device, protocol == QLatin1String("Serial"));
    rows.details->setRowVisible(rows.shell, protocol == QLatin1String("Local Shell"));

    // The property on the combo box marks the list as filled, so coming back to Serial neither
    // doubles the entries nor overwrites a device the user typed.
    if (protocol != QLatin1String("Serial") || rows.device->property("portsLoaded").toBool())
        return;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        rows.device->addItem(info.systemLocation());
    rows.device->setProperty("portsLoaded", true);
    // Set after the ports are added, since the first item added becomes the current one. The box
    // is editable, so a stored device that is unplugged now still shows. With no stored device the
    // first port found stays selected.
    if (!device.isEmpty())
        rows.device->setCurrentText(device);
}

// Unlike the settings form, the wizard does not keep a typed port: a first
// connection almost always wants the protocol's well-known one.
int wizardDefaultPort(const QString &protocol)
{
    // Zero stands for a protocol without a default port, and the port editor starts at 1, so 22
    // fills in.
    const int port = protocolDefaultPort(protocol);
    return port ? port : 22;
}

// Starts from the given record and overwrites the keys that have an editor, so all other keys
// survive. Hidden rows are read too.
QJsonObject wizardResult(const WizardRows &rows, QJsonObject result)
{
    const QString protocol = rows.protocol->currentText();
    result.insert("protocol", protocol);
    result.insert("host", rows.host->text().trimmed());
    result.insert("port", rows.port->value());
    result.insert("username", rows.username->text().trimmed());
    // For other protocols the record keeps whatever domain it came with.
    if (protocol == QLatin1String("RDP"))
        result.insert("rdpDomain", rows.domain->text().trimmed());
    result.insert("device", rows.device->currentText());
    result.insert("shell", rows.shell->text());
    result.insert("name", rows.name->text().trimmed());
    result.insert("folder", rows.folder->text().trimmed());
    result.insert("description", rows.description->toPlainText());
    return result;
}

} // namespace

QWizard *sessionWizard(QJsonObject session, QWidget *parent, bool bbs,
                       std::function<void(const QJsonObject &)> created)
{
    // The editors' pointers live as long as the wizard, whose protocol signal reads them.
    auto *wizardWidget = new QWizard(parent);
    QWizard &wizard = *wizardWidget;
    auto held = std::make_shared<WizardRows>();
    WizardRows &rows = *held;
    wizard.setWizardStyle(QWizard::ModernStyle);
    wizard.setWindowTitle(bbs ? QStringLiteral("New BBS session") : QStringLiteral("New session"));
    wizard.resize(640, 440);

    const QStringList protocols = bbs ? QStringList{"Telnet", "RLogin", "SSH2", "Raw TCP"}
                                      : QStringList{"SSH2", "Telnet", "RLogin", "Local Shell",
                                                    "Serial", "Raw TCP", "SFTP", "RDP"};
    QFormLayout *choose = wizardPage(wizard, QStringLiteral("Choose a connection"));
    rows.protocol = wizardEditor<QComboBox>("wizardProtocol");
    rows.protocol->addItems(protocols);
    // A protocol that is not offered gives -1, which qMax turns into the first entry. In the BBS
    // list "SSH2" gives 2, while "Serial" falls back to Telnet at 0.
    const int index = protocols.indexOf(session.value("protocol").toString(protocols.first()));
    rows.protocol->setCurrentIndex(qMax(0, index));
    choose->addRow(QStringLiteral("Protocol"), rows.protocol);
    wizardNote(choose, bbs ? QStringLiteral("This session uses the BBS settings: CP437, the ANSI-BBS screen, the VGA "
                                            "font, 80×25 scaled to the window and BBS keys. Change any of them later "
                                            "in Session Properties.")
                           : QStringLiteral("Saved sessions keep connection and terminal preferences together. "
                                            "Credentials and host trust remain separate from shared settings."));

    rows.details = wizardPage(wizard, QStringLiteral("Connection details"));
    rows.host = wizardEditor<QLineEdit>("wizardHost");
    rows.host->setText(session.value("host").toString());
    rows.port = wizardEditor<QSpinBox>("wizardPort");
    rows.port->setRange(1, 65535);
    rows.port->setValue(session.value("port").toInt(22));
    rows.username = wizardEditor<QLineEdit>("wizardUsername");
    rows.username->setText(session.value("username").toString());
    rows.domain = wizardEditor<QLineEdit>("wizardDomain");
    rows.domain->setPlaceholderText(QStringLiteral("blank if none; DOMAIN\\user in Username also works"));
    rows.domain->setText(session.value("rdpDomain").toString());
    rows.device = wizardEditor<QComboBox>("wizardDevice");
    rows.device->setEditable(true);
    rows.shell = wizardEditor<QLineEdit>("wizardShell");
    rows.shell->setText(session.value("shell").toString());
    rows.details->addRow(QStringLiteral("Hostname"), rows.host);
    rows.details->addRow(QStringLiteral("Port"), rows.port);
    rows.details->addRow(QStringLiteral("Username"), rows.username);
    rows.details->addRow(QStringLiteral("Windows domain (optional)"), rows.domain);
    rows.details->addRow(QStringLiteral("Serial device"), rows.device);
    rows.details->addRow(QStringLiteral("Local shell (blank = default)"), rows.shell);
    wizardNote(rows.details, QStringLiteral("Configure keys, forwarding, serial format, logging and other options in "
                                            "Session Properties after creation."));

    QFormLayout *organise = wizardPage(wizard, QStringLiteral("Name and organise"));
    rows.name = wizardEditor<QLineEdit>("wizardName");
    rows.name->setText(session.value("name").toString());
    rows.folder = wizardEditor<QLineEdit>("wizardFolder");
    rows.folder->setText(session.value("folder").toString());
    rows.description = wizardEditor<QPlainTextEdit>("wizardDescription");
    organise->addRow(QStringLiteral("Session name"), rows.name);
    organise->addRow(QStringLiteral("Folder"), rows.folder);
    organise->addRow(QStringLiteral("Description"), rows.description);

    const QString device = session.value("device").toString();
    // Done once by hand, as the signal is connected below and has not fired for the starting
    // protocol. Connecting late also keeps the record's own port: setting the protocol above would
    // otherwise have replaced it with the default.
    wizardShowRows(rows, rows.protocol->currentText(), device);
    QObject::connect(rows.protocol, &QComboBox::currentTextChanged, &wizard, [held, device](const QString &text) {
        wizardShowRows(*held, text, device);
        held->port->setValue(wizardDefaultPort(text));
    });

    // A record that fails the check is told over the parent, and the wizard opens again
    // with every entry kept; it goes once finished or cancelled.
    wizard.setWindowModality(Qt::WindowModal);
    // With a parent as context the connection ends when the parent is destroyed, so the callback
    // cannot run into a window that is gone. Without one the wizard itself serves.
    QObject *context = parent ? static_cast<QObject *>(parent) : wizardWidget;
    QObject::connect(wizardWidget, &QDialog::rejected, wizardWidget, &QObject::deleteLater);
    QObject::connect(wizardWidget, &QDialog::accepted, context, [wizardWidget, held, session, bbs, parent, created] {
        QJsonObject result = wizardResult(*held, session);
        // The preset goes on before the check, so what is checked is exactly what the callback
        // receives.
        if (bbs)
            result = bbsWithPreset(result);
        QString error;
        if (validateSession(result, error)) {
            // Deletion waits for the event loop, so the wizard outlives this handler, which runs
            // inside its own signal.
            wizardWidget->deleteLater();
            return created(result);
        }
        QMessageBox *notice = showNotice(parent, QMessageBox::Warning, QStringLiteral("Session details"), error);
        // The wizard is the context here, so closing the notice does nothing if the wizard has
        // gone meanwhile.
        QObject::connect(notice, &QDialog::finished, wizardWidget, [wizardWidget] { wizardWidget->open(); });
    });
    wizard.open();
    return wizardWidget;
}
