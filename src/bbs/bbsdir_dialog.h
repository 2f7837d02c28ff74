#pragma once

#include "bbs/bbsdir.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class MainWindow;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;

// The window of the BBS directory: one per main window, a child named
// "bbsDirectory" that is hidden rather than closed, so its downloads, its
// selection and its in-memory directory outlive a close.
class BbsDirectoryDialog : public QDialog {
    Q_OBJECT

public:
    explicit BbsDirectoryDialog(MainWindow *window);
    ~BbsDirectoryDialog() override;

    void refresh();
    void selectionChanged();
    QString selectedId() const;

    // Entry and list editors
    [[nodiscard]] bool editDialog(QJsonObject &entry, const QString &title);
    QString addEntry(const QJsonObject &fields);
    bool removeEntry(const QString &id);
    void editSelected();
    void editLists();

    // Connecting and saving entries
    bool chooseLogin(const QString &id, const QString &via, const QString &username);
    bool connectEntry(const QString &id, const QString &via, const QString &username);
    bool saveAsSession(const QString &id, QString *message, const QString &via, const QString &username);
    QString findByName(const QString &name) const;

    // List download
    void updateLists();

    BbsDirectory directory;
    QString status;
    int pending = 0;
    // How long a list download may go without data before it is given up.
    int downloadTimeoutMs = 30000;

private:
    void addClicked();
    void removeClicked();
    void useNewAddress();
    void finishOne(const QString &line);
    void listDownloaded(QNetworkReply *reply, const QString &name);
    QString storeList(int index, QNetworkReply *reply, const QByteArray &body);

    MainWindow *window = nullptr;
    QLineEdit *search = nullptr;
    QTreeWidget *tree = nullptr;
    QLabel *details = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *connectButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *newerButton = nullptr;
    QPushButton *updateButton = nullptr;
    QStringList updateLines;
};
