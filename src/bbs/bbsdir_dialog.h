#pragma once

#include "bbs/bbsdir.h"
#include "bbs/bbsdir_table_model.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class BbsWorker;
class MainWindow;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTableView;
class QTableWidget;

// The window of the BBS directory: one per main window, a child named
// "bbsDirectory" that is hidden rather than closed, so its downloads, its
// selection and its in-memory directory outlive a close. The directory file is
// read on the directory's worker: until it is, the dialog shows that it loads.
class BbsDirectoryDialog : public QDialog {
    Q_OBJECT

public:
    explicit BbsDirectoryDialog(MainWindow *window);
    ~BbsDirectoryDialog() override;

    void refresh();
    void selectionChanged();
    QString selectedId() const;

    // True until the directory file has been read; changes wait until then.
    bool isLoading() const { return loading; }
    // Runs `then` once the directory is loaded: at once when it is.
    void whenLoaded(std::function<void()> then);
    // Gives a copy of the directory as it stands to `work` on the directory's
    // worker, after the loads, merges and saves begun before; `done` gets what
    // it made on the GUI thread, unless the dialog is gone by then.
    void inBackground(std::function<QByteArray(const BbsDirectory &)> work, std::function<void(QByteArray)> done);
    // Writes the directory as it stands on the worker; `done` then gets the
    // error, empty when it was written. A failure stays in `directory.error`.
    void saveLater(std::function<void(const QString &error)> done = {});

    // Entry and list editors
    // The form opens and this returns; `saved` gets the entry as the user left it
    // once they press OK, and nothing is called when they cancel.
    void editDialog(const QJsonObject &entry, const QString &title, std::function<void(const QJsonObject &)> saved);
    QString addEntry(const QJsonObject &fields);
    bool removeEntry(const QString &id);
    void editSelected();
    void editLists();

    // Connecting and saving entries. Each may ask how to log in: the question opens
    // over the directory and is returned, and `done` gets the outcome once it is
    // answered; without a question `done` runs before the call returns and none is
    // returned. Closing the question answers false.
    QDialog *chooseLogin(const QString &id, const QString &via, const QString &username,
                         std::function<void(bool usable)> done);
    QDialog *connectEntry(const QString &id, const QString &via, const QString &username,
                          std::function<void(bool opened)> done = {});
    QDialog *saveAsSession(const QString &id, const QString &via, const QString &username,
                           std::function<void(bool saved, const QString &message)> done);
    QString findByName(const QString &name) const;

    // List download
    void updateLists();

    BbsDirectory directory;
    QString status;
    int pending = 0;
    // How long a list download may go without data before it is given up.
    int downloadTimeoutMs = 30000;
    // How long a list download may take in all, however steadily it trickles.
    int downloadLimitMs = 120000;

private:
    // The lists as the editor holds them once the user pressed OK.
    void takeLists(const QTableWidget *table);
    // A finished download waiting for its merge. When the server said the list
    // is unchanged, its stored copy is merged again.
    struct Downloaded {
        QString name;
        bool unchanged = false;
        QByteArray body;
        QByteArray etag;
        QByteArray lastModified;
    };

    [[nodiscard]] bool storeLogin(const QString &id, const QString &choice, const QString &user, int port);
    void startLoad();
    void finishLoad(BbsDirectory loaded, std::shared_ptr<const BbsTableModel::Rows> rows, bool fromLists);
    void addClicked();
    void removeClicked();
    void useNewAddress();
    void searchChanged();
    void showRows(std::shared_ptr<const BbsTableModel::Rows> rows);
    void showTable(const QString &reselect);
    void select(const QString &id);
    void finishOne(const QString &line);
    void finishUpdate(const QString &saveError, const QJsonArray &savedLists, const BbsEntries &savedEntries,
                      std::shared_ptr<const BbsTableModel::Rows> rows);
    int listIndex(const QString &name) const;
    void listDownloaded(QNetworkReply *reply, const QString &name, const QByteArray &body);
    void startMerge();
    void merged(const BbsEntries &from, const BbsEntries &result, const QString &summary, bool cached);
    void storeList(int index, const Downloaded &list, bool cached);

    MainWindow *window = nullptr;
    QLineEdit *search = nullptr;
    QTableView *tree = nullptr;
    BbsTableModel *model = nullptr;
    QLabel *details = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *connectButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *newerButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *listsButton = nullptr;
    bool loading = true;
    quint64 loadGeneration = 0;
    quint64 rowsGeneration = 0;
    bool rowsPending = false;  // a big directory's rows are being made on the worker
    QString wantedSelection;
    std::vector<std::function<void()>> loadWaiters;
    QStringList updateLines;
    QList<Downloaded> merges;  // the first is merging while `merging`
    bool merging = false;
    std::unique_ptr<BbsWorker> worker;
};
