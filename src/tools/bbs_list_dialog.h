#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QTableWidget;

// Where the user picks which entries of a BBS list become saved sessions, the
// folder they go to and whether the list's passwords go to the system vault.
class BbsListDialog : public QDialog {
public:
    BbsListDialog(const QList<QJsonObject> &entries, const QString &fileName, const QStringList &warnings,
                  QWidget *parent);

    QList<QJsonObject> chosen() const;  // the ticked entries, in list order
    QString folder() const;             // trimmed; empty is the top level
    bool withPasswords() const;

private:
    QList<QJsonObject> entries;
    QLineEdit *folderEdit = nullptr;
    QTableWidget *table = nullptr;
    QCheckBox *passwords = nullptr;
};
