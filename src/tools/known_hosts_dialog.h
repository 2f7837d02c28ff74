#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QPlainTextEdit;

// The profile's SSH host-key trust file as plain text: edited, extended from
// another file, exported and saved whole. SSH connections append to the same
// file, so the dialog remembers what it read and asks before writing over
// anything it did not show. Its choosers and questions are its own children,
// answered later.
class KnownHostsDialog : public QDialog {
public:
    KnownHostsDialog(const QString &path, QWidget *parent);

private:
    void importFile();
    void exportFile();
    void save();
    void write();

    QString path;
    QByteArray openedHash;  // of the file as read; empty when there was none
    bool unreadable = false;
    QPlainTextEdit *editor = nullptr;
};

// SHA-256 of a file's bytes; empty when it does not exist, and `unreadable` set
// when it exists but cannot be read.
QByteArray knownHostsFileHash(const QString &path, bool &unreadable, QByteArray *content = nullptr);
