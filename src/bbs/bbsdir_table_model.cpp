#include "bbs/bbsdir_table_model.h"

#include "bbs/bbsdir.h"

#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QStringMatcher>
#include <QTextDocument>

#include <algorithm>
#include <mutex>

namespace {

const int columns = 5;
const char *const searchedKeys[] = {"name", "host", "description"};

QString addressMark(const QJsonObject &used)
{
    if (!used.value("newer").toObject().isEmpty())
        return QStringLiteral("  (new address in list)");
    if (used.value("override").toObject().contains("protocol"))
        return QStringLiteral("  (your choice: ") + used.value("protocol").toString() + QLatin1Char(')');
    return QString();
}

QString lastConnectedText(const QJsonObject &used)
{
    const QDateTime when = QDateTime::fromString(used.value("lastConnected").toString(), Qt::ISODateWithMs);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QString cell(const QJsonObject &used, int column)
{
    switch (column) {
    case 0:
        return used.value("name").toString();
    case 1:
        return used.value("host").toString() + addressMark(used);
    case 2:
        return QString::number(used.value("port").toInt());
    case 3:
        return used.value("protocol").toString();
    default:
        return lastConnectedText(used);
    }
}

} // namespace

struct BbsTableModel::Rows {
    std::vector<QString> labels;       // per entry, shared texts
    std::vector<QJsonObject> entries;  // the effective records, as every column shows them
    // Case-folded "name\nhost\ndescription\n" of every entry, one after the
    // other, and where each begins (one more, for the end). Made by the first
    // search when the rows were made without it.
    mutable std::once_flag indexed;
    mutable QString index;
    mutable std::vector<qsizetype> starts;

    void makeIndex() const
    {
        std::call_once(indexed, [this] {
            starts.reserve(entries.size() + 1);
            for (const QJsonObject &entry : entries) {
                starts.push_back(index.size());
                for (const char *key : searchedKeys)
                    index += entry.value(QLatin1String(key)).toString() + QLatin1Char('\n');
            }
            starts.push_back(index.size());
            index = index.toCaseFolded();
        });
    }
};

BbsTableModel::~BbsTableModel() = default;

std::shared_ptr<const BbsTableModel::Rows> BbsTableModel::makeRows(const QList<QPair<QString, QJsonObject>> &ordered,
                                                                   bool withIndex)
{
    auto made = std::make_shared<Rows>();
    made->labels.reserve(size_t(ordered.size()));
    made->entries.reserve(size_t(ordered.size()));
    for (const auto &[label, entry] : ordered) {
        made->labels.push_back(label);
        made->entries.push_back(BbsDirectory::effective(entry));
    }
    if (withIndex)
        made->makeIndex();
    return made;
}

void BbsTableModel::setRows(std::shared_ptr<const Rows> made, const QString &text)
{
    rows = std::move(made);
    filter = text;
    regroup();
}

bool BbsTableModel::setFilter(const QString &text)
{
    if (text == filter)
        return false;
    filter = text;
    regroup();
    return true;
}

std::vector<bool> BbsTableModel::matching() const
{
    const size_t count = rows ? rows->entries.size() : 0;
    if (filter.isEmpty())
        return std::vector<bool>(count, true);
    std::vector<bool> hits(count, false);
    // The joined text could match across two fields only through a line feed.
    if (filter.contains(QLatin1Char('\n'))) {
        for (size_t at = 0; at < count; ++at) {
            for (const char *key : searchedKeys)
                hits[at] = hits[at] || rows->entries[at].value(QLatin1String(key)).toString().contains(filter, Qt::CaseInsensitive);
        }
        return hits;
    }
    rows->makeIndex();
    const QStringMatcher matcher(filter.toCaseFolded(), Qt::CaseSensitive);
    qsizetype from = 0;
    for (;;) {
        const qsizetype found = matcher.indexIn(rows->index, from);
        if (found < 0)
            return hits;
        const auto next = std::upper_bound(rows->starts.begin(), rows->starts.end(), found);
        hits[size_t(next - rows->starts.begin() - 1)] = true;
        from = *next;  // one hit is enough: go on at the next entry
    }
}

void BbsTableModel::regroup()
{
    beginResetModel();
    groups.clear();
    shown.clear();
    const std::vector<bool> hits = matching();
    // Entries of one label come together; a label met again adds to its group.
    std::vector<std::vector<int>> members;
    QHash<QString, size_t> made;
    for (size_t at = 0; at < hits.size(); ++at) {
        if (!hits[at])
            continue;
        const QString &label = rows->labels[at];
        if (groups.empty() || groups.back().label != label) {
            const auto found = made.constFind(label);
            if (found != made.cend()) {
                members[*found].push_back(int(at));
                continue;
            }
            made.insert(label, groups.size());
            groups.push_back(Group{label, 0});
            members.emplace_back();
        }
        members.back().push_back(int(at));
    }
    for (size_t group = 0; group < groups.size(); ++group) {
        groups[group].count = int(members[group].size());
        shown.push_back(Shown{-1, int(group)});
        for (const int entry : members[group])
            shown.push_back(Shown{entry, int(group)});
    }
    endResetModel();
}

std::vector<int> BbsTableModel::headingRows() const
{
    std::vector<int> headings;
    for (size_t row = 0; row < shown.size(); ++row) {
        if (shown[row].entry < 0)
            headings.push_back(int(row));
    }
    return headings;
}

QModelIndex BbsTableModel::indexOfId(const QString &id) const
{
    if (id.isEmpty())
        return QModelIndex();
    const QJsonValue wanted(id);
    for (size_t row = 0; row < shown.size(); ++row) {
        if (shown[row].entry >= 0 && rows->entries[size_t(shown[row].entry)].value("id") == wanted)
            return index(int(row), 0);
    }
    return QModelIndex();
}

QString BbsTableModel::idAt(const QModelIndex &index)
{
    return index.siblingAtColumn(0).data(Qt::UserRole).toString();
}

int BbsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shown.size());
}

int BbsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant BbsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= shown.size())
        return QVariant();
    const Shown &row = shown[size_t(index.row())];
    if (row.entry < 0) {
        if (index.column() != 0)
            return QVariant();
        const Group &group = groups[size_t(row.group)];
        if (role == Qt::DisplayRole)
            return group.label + QStringLiteral("  (%1)").arg(group.count);
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setWeight(QFont::Bold);
            return bold;
        }
        return QVariant();
    }
    const QJsonObject &used = rows->entries[size_t(row.entry)];
    if (role == Qt::DisplayRole)
        return cell(used, index.column());
    if (index.column() != 0)
        return QVariant();
    if (role == Qt::UserRole)
        return used.value("id").toString();
    if (role == Qt::ToolTipRole) {
        // Lists come from anyone: markup in a description is shown, not obeyed.
        const QString description = used.value("description").toString();
        return description.isEmpty() ? QVariant() : QVariant(Qt::convertFromPlainText(description));
    }
    return QVariant();
}

QVariant BbsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList labels{QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Port"),
                                    QStringLiteral("Type"), QStringLiteral("Last connected")};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return labels.value(section);
}

Qt::ItemFlags BbsTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || size_t(index.row()) >= shown.size())
        return Qt::NoItemFlags;
    return shown[size_t(index.row())].entry >= 0 ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}
