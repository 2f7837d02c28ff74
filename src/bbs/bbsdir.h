#pragma once

#include "bbs/bbsdir_record.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The directory in the order it is shown: every listed entry once, by its
// place in the directory's entries, with the label of its group.
struct BbsOrder {
    struct Row {
        int label;  // in `labels`
        int entry;  // in the entries the order was made from
    };
    QStringList labels;
    std::vector<Row> rows;
};

// The BBS directory: the built-in entry, the user's own entries and those of the
// downloaded lists, held in memory and kept in "bbs-directory.json". No changer
// saves by itself: whoever changes the directory calls save(). A plain value:
// copies share the entries, so a whole directory is handed to a thread by value.
class BbsDirectory {
public:
    explicit BbsDirectory(QString dir);

    QString dir;
    QString error;
    QJsonArray lists;
    BbsEntries entries;

    [[nodiscard]] bool load();
    [[nodiscard]] bool save();

    // A save in two steps, so that a directory of hundreds of thousands of
    // entries is written by another thread: prepareSave() on the GUI thread takes
    // the directory as it is now, writeSave() on any thread writes it unless a
    // save prepared later has already reached the disk. On false `error` says why.
    struct SaveOrder;
    struct PendingSave {
        QString dir;
        QJsonArray lists;
        BbsEntries entries;
        std::shared_ptr<SaveOrder> order;  // empty: the save is refused
        quint64 ticket = 0;
        QString error;
    };
    PendingSave prepareSave();
    [[nodiscard]] static bool writeSave(PendingSave &pending);
    // After a failed load the file still holds the user's entries, so save()
    // refuses to replace it; this drops it for a fresh directory (the damaged
    // bytes stay in "bbs-directory.json.bad"). Saves nothing by itself.
    void startAfresh();

    static QJsonArray defaultLists();
    static QJsonObject builtInEntry();

    int indexOf(const QString &id) const;
    QJsonObject entry(const QString &id) const;
    void put(const QJsonObject &entry);
    bool remove(const QString &id);
    void markConnected(const QString &id);
    bool acceptNewer(const QString &id);

    // The entry with its login choice laid over it.
    static QJsonObject effective(const QJsonObject &entry);
    // The session the entry is dialed with: the BBS preset and the entry's own
    // address, never a secret of the default session (see boardSession).
    static QJsonObject sessionFor(const QJsonObject &entry);

    QString cachePath(const QString &listName) const;
    BbsOrder ordered() const;
    QString merge(const QString &listName, const QByteArray &data);

private:
    // The SyncTERM project's former address of the list the maker now mirrors.
    static QString formerListUrl();
    QString path() const;

    bool keepDamagedFile = false;
    bool damagedFileCopied = false;
    std::shared_ptr<SaveOrder> order;
};

// `key` as text (not a string: empty), trimmed and lower-cased.
QString lower(const QJsonObject &entry, const QString &key);
QString lower(const BbsRecord &entry, BbsField field);
// True once the entry has been connected from the directory.
bool connected(const QJsonObject &entry);
bool connected(const BbsRecord &entry);
// "protocol|host|port": entries with equal keys reach the same system.
QString addressKey(const QJsonObject &entry);
QString addressKey(const BbsRecord &entry);
