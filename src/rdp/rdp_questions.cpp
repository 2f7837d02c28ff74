#include "rdp/rdp_questions.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

bool rdpAskCertificate(const RdpCertificate &certificate)
{
    const QString text =
        QStringLiteral("The certificate of %1 (port %2) is not known yet.\n\nName: %3\nSubject: %4\nIssuer: %5\n"
                       "Fingerprint: %6\n\nCheck the fingerprint with the server's administrator. "
                       "Accept and remember this certificate?")
            .arg(certificate.host)
            .arg(certificate.port)
            .arg(certificate.commonName, certificate.subject, certificate.issuer, certificate.fingerprint);
    return QMessageBox::question(nullptr, QStringLiteral("Remote Desktop certificate"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void rdpWarnCertificateChanged(const QString &host, const QString &saved, const QString &presented)
{
    QMessageBox::warning(
        nullptr, QStringLiteral("Remote Desktop certificate changed"),
        QStringLiteral("The certificate of ") + host
            + QStringLiteral(" is not the one saved for it.\nSomeone could be intercepting this connection, or the "
                             "server's certificate was renewed.\n\nSaved: ")
            + saved + QStringLiteral("\nNow:   ") + presented
            + QStringLiteral("\n\nIf the change is expected, remove the line for this server from "
                             "known_rdp_certificates in Corvaso's settings folder and connect again."),
        QMessageBox::Ok);
}

bool rdpAskLogin(const QString &host, bool lastRefused, QString &username, QString &password, QString &domain)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Remote Desktop login"));
    auto *form = new QFormLayout(&dialog);
    form->addRow(new QLabel(QStringLiteral("Log in to ") + host
                            + (lastRefused ? QStringLiteral(" (the last login was not accepted)") : QString())));
    auto *userEdit = new QLineEdit(username);
    userEdit->setObjectName(QStringLiteral("rdpUser"));
    auto *passwordEdit = new QLineEdit;
    passwordEdit->setObjectName(QStringLiteral("rdpPassword"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    auto *domainEdit = new QLineEdit(domain);
    domainEdit->setObjectName(QStringLiteral("rdpDomain"));
    domainEdit->setPlaceholderText(QStringLiteral("blank if none"));
    form->addRow(QStringLiteral("User name:"), userEdit);
    form->addRow(QStringLiteral("Password:"), passwordEdit);
    form->addRow(QStringLiteral("Windows domain (optional):"), domainEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    passwordEdit->setFocus();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    username = userEdit->text();
    domain = domainEdit->text();
    if (accepted)
        password = passwordEdit->text();
    passwordEdit->clear();
    return accepted;
}
