#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <functional>

// The text members of a BBS entry, kept as UTF-8 rather than as JSON.
enum class BbsField : quint8 { Id, Name, Protocol, Host, Username, Description, Source, LastConnected };
inline constexpr int bbsFieldCount = 8;

// One entry of the directory, held compactly: a list brings hundreds of
// thousands of boards, and a JSON object each costs kilobytes. The text members
// lie one after the other in one UTF-8 array and the port is a number; anything
// else the entry carries (connection counts, an offered address, the login
// choice, a member that is not text) stays JSON in `rest()`. The JSON is made
// only when an entry is handed out, written to the file or listed to a script.
class BbsRecord {
public:
    BbsRecord() = default;
    explicit BbsRecord(const QJsonObject &entry);
    QJsonObject toJson() const;

    // The member as text; empty when it is missing or not text, as
    // QJsonValue::toString() gives it.
    QString text(BbsField field) const;
    QByteArrayView utf8(BbsField field) const;
    bool hasText(BbsField field) const;
    // "port" read as an integer: 0 when it is missing or not a whole number.
    int port() const;
    // The member as the entry's JSON holds it; undefined when missing.
    QJsonValue value(const QString &key) const;
    // The member as the entry is used: its "override" applied.
    QJsonValue effectiveValue(const QString &key) const;
    bool hasOverride() const;
    const QJsonObject &rest() const { return others; }

    bool operator==(const BbsRecord &other) const;
    bool operator!=(const BbsRecord &other) const { return !(*this == other); }

private:
    QByteArray texts;
    std::array<quint32, bbsFieldCount> ends{};
    quint8 present = 0;  // a bit for each field that holds text
    bool hasPort = false;
    qint32 portNumber = 0;
    QJsonObject others;
};

// The entries of the directory, in stored order. Copies share their records
// until one of them changes, so the directory can be handed to its worker, to
// the table and to a reply by value at no cost.
class BbsEntries {
public:
    BbsEntries() = default;
    // Non-object values become empty entries, as they read.
    BbsEntries(const QJsonArray &array);  // NOLINT: entries are often written as JSON
    QJsonArray toJson() const;

    qsizetype size() const { return records.size(); }
    bool isEmpty() const { return records.isEmpty(); }
    const BbsRecord &record(qsizetype index) const { return records.at(index); }
    QJsonObject at(qsizetype index) const { return records.at(index).toJson(); }
    void reserve(qsizetype count) { records.reserve(count); }
    void append(const QJsonObject &entry) { records.append(BbsRecord(entry)); }
    void append(const BbsRecord &record) { records.append(record); }
    void prepend(const QJsonObject &entry) { records.prepend(BbsRecord(entry)); }
    void replace(qsizetype index, const QJsonObject &entry) { records.replace(index, BbsRecord(entry)); }
    void replace(qsizetype index, const BbsRecord &record) { records.replace(index, record); }
    void removeAt(qsizetype index) { records.removeAt(index); }
    // The index of the first entry whose "id" text is `id`; -1 when none.
    qsizetype indexOf(const QString &id) const;

    QList<BbsRecord>::const_iterator begin() const { return records.cbegin(); }
    QList<BbsRecord>::const_iterator end() const { return records.cend(); }

    bool operator==(const BbsEntries &other) const;
    bool operator!=(const BbsEntries &other) const { return !(*this == other); }

private:
    QList<BbsRecord> records;
};

// Appends `count` objects as Qt's compact writer writes them inside an array,
// separated by commas, made `object(i)` by `object(i)` a batch at a time: the
// whole directory as JSON objects at once would take gigabytes.
void bbsAppendJson(QByteArray &text, qsizetype count, const std::function<QJsonObject(qsizetype)> &object);
