#include "bbs/bbsdir_dialog.h"

#include "app/config.h"
#include "sessions/validation.h"
#include "window/window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

namespace {

struct LoginChoice {
    QString choice;  // "telnet" or "ssh"; empty when cancelled
    QString user;
    int port = 23;
};

LoginChoice askLogin(QWidget *parent, const QString &bbsName)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("bbsLoginChoice"));
    dialog.setWindowTitle(bbsName);
    auto *form = new QFormLayout(&dialog);
    auto *explanation = new QLabel(
        QStringLiteral("This BBS is listed for SSH. SSH logs in with your user name on this BBS, so it only works if "
                       "you already have an account there.\n\nTelnet shows the BBS's own login screen, where you "
                       "can log in or sign up as a new user. Most BBSes listed for SSH also answer Telnet on port 23."),
        &dialog);
    explanation->setWordWrap(true);
    form->addRow(explanation);
    auto *port = new QSpinBox(&dialog);
    port->setRange(1, 65535);
    port->setValue(23);
    form->addRow(QStringLiteral("Telnet port"), port);
    auto *user = new QLineEdit(&dialog);
    user->setPlaceholderText(QStringLiteral("Only for SSH"));
    form->addRow(QStringLiteral("User name on this BBS"), user);
    auto *box = new QDialogButtonBox(&dialog);
    QPushButton *telnet = box->addButton(QStringLiteral("Connect with Telnet"), QDialogButtonBox::AcceptRole);
    QPushButton *ssh = box->addButton(QStringLiteral("Connect with SSH"), QDialogButtonBox::ActionRole);
    box->addButton(QDialogButtonBox::Cancel);
    telnet->setDefault(true);
    form->addRow(box);

    LoginChoice result;
    QObject::connect(telnet, &QPushButton::clicked, &dialog, [&] {
        result.choice = QStringLiteral("telnet");
        dialog.accept();
    });
    QObject::connect(ssh, &QPushButton::clicked, &dialog, [&] {
        if (user->text().trimmed().isEmpty()) {
            QMessageBox::information(&dialog, dialog.windowTitle(),
                                     QStringLiteral("Type your user name on this BBS to connect with SSH."));
            return;
        }
        result.choice = QStringLiteral("ssh");
        dialog.accept();
    });
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return LoginChoice();
    result.user = user->text().trimmed();
    result.port = port->value();
    return result;
}

} // namespace

bool BbsDirectoryDialog::chooseLogin(const QString &id, const QString &via, const QString &username)
{
    QJsonObject entry = directory.entry(id);
    const QJsonObject used = BbsDirectory::effective(entry);
    if (used.value("protocol").toString() != QLatin1String("SSH2")
        || !used.value("username").toString().trimmed().isEmpty())
        return true;

    LoginChoice chosen{via.toLower(), username.trimmed(), 23};
    if (chosen.choice.isEmpty()) {
        chosen = askLogin(this, used.value("name").toString());
        if (chosen.choice.isEmpty())
            return false;
    }
    QJsonObject override = entry.value("override").toObject();
    if (chosen.choice == QLatin1String("telnet")) {
        override.insert("protocol", "Telnet");
        override.insert("port", chosen.port);
    } else if (chosen.choice != QLatin1String("ssh") || chosen.user.isEmpty()) {
        return false;
    } else {
        override.insert("username", chosen.user);
    }
    entry.insert("override", override);
    directory.put(entry);
    saveLater();  // the choice stays in memory; the next save writes it
    refresh();
    return true;
}

namespace {

QJsonObject sessionRecord(const Config &config, const QJsonObject &entry)
{
    QJsonObject session = config.effective(BbsDirectory::sessionFor(entry));
    session.insert("id", newId());
    return session;
}

bool topLevelNameTaken(const QJsonArray &sessions, const QString &name)
{
    for (const QJsonValue &value : sessions) {
        const QJsonObject session = value.toObject();
        if (session.value("name").toString() == name && session.value("folder") == QJsonValue(QString()))
            return true;
    }
    return false;
}

} // namespace

bool BbsDirectoryDialog::connectEntry(const QString &id, const QString &via, const QString &username)
{
    if (directory.entry(id).isEmpty() || !chooseLogin(id, via, username))
        return false;
    const QJsonObject session = sessionRecord(window->config, directory.entry(id));
    QString error;
    if (!validateSession(session, error)) {
        QMessageBox::warning(this, QStringLiteral("BBS Directory"), error, QMessageBox::Ok);
        return false;
    }
    if (!window->open(session, true, nullptr))
        return false;
    directory.markConnected(id);
    saveLater([this](const QString &error) {
        if (!error.isEmpty())
            statusLabel->setText(QStringLiteral("Could not save the directory: ") + error);
    });
    refresh();
    hide();
    return true;
}

bool BbsDirectoryDialog::saveAsSession(const QString &id, QString *message, const QString &via,
                                       const QString &username)
{
    if (directory.entry(id).isEmpty() || !chooseLogin(id, via, username))
        return false;
    QJsonObject session = sessionRecord(window->config, directory.entry(id));
    session.insert("folder", QString());
    const QString base = session.value("name").toString();
    const QJsonArray sessions = window->config.root.value("sessions").toArray();
    QString candidate = base;
    for (int counter = 2; topLevelNameTaken(sessions, candidate); ++counter)
        candidate = base + QStringLiteral(" (%1)").arg(counter);
    session.insert("name", candidate);
    if (!window->config.putSession(session)) {
        if (message)
            *message = window->config.error;
        return false;
    }
    window->save(false);
    window->refreshTree();
    if (message)
        *message = QStringLiteral("Saved as session ") + candidate + QLatin1Char('.');
    return true;
}

QString BbsDirectoryDialog::findByName(const QString &name) const
{
    for (const BbsRecord &entry : directory.entries) {
        if (entry.text(BbsField::Name).compare(name, Qt::CaseInsensitive) == 0)
            return entry.text(BbsField::Id);
    }
    return QString();
}
