/*
 * Turns the directory's ordering into a flat table of group headings and entries, narrowed by a
 * search. makeRows() bundles entries, order and a first layout into a shared object; setRows()
 * takes that layout over if its filter still fits, and otherwise the search runs again.
 * setFilter() searches the same rows anew. Each new layout replaces groups and shown inside a
 * model reset, and the view's questions are answered from those two plus the rows they point into.
 */
#include "bbs/bbsdir_table_model.h"

#include "bbs/bbsdir.h"

#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QStringMatcher>
#include <QTextDocument>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

const int columns = 5;
// Both search paths in matching() go through this list, one by way of the index, so they cover the
// same fields.
const char *const searchedKeys[] = {"name", "host", "description"};

QString effectiveText(const BbsRecord &entry, const char *key)
{
    return entry.effectiveValue(QLatin1String(key)).toString();
}

// An offered new address takes precedence: the protocol choice is marked only when "newer" is
// missing, empty or not an object.
QString addressMark(const BbsRecord &entry)
{
    if (!entry.effectiveValue(QStringLiteral("newer")).toObject().isEmpty())
        return QStringLiteral("  (new address in list)");
    if (entry.effectiveValue(QStringLiteral("override")).toObject().contains("protocol"))
        return QStringLiteral("  (your choice: ") + effectiveText(entry, "protocol") + QLatin1Char(')');
    return QString();
}

QString lastConnectedText(const BbsRecord &entry)
{
    // A missing or unreadable time gives an invalid QDateTime and so an empty cell.
    const QDateTime when = QDateTime::fromString(effectiveText(entry, "lastConnected"), Qt::ISODateWithMs);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

// The cells show the entry as it is used, its override applied; most entries
// have none, so their texts are read straight from the record.
QString cell(const BbsRecord &entry, int column)
{
    const bool plain = !entry.hasOverride();
    switch (column) {
    case 0:
        return plain ? entry.text(BbsField::Name) : effectiveText(entry, "name");
    case 1:
        // The mark is asked for even without an override, since "newer" is a member of its own.
        return (plain ? entry.text(BbsField::Host) : effectiveText(entry, "host")) + addressMark(entry);
    case 2:
        return QString::number(plain ? entry.port() : entry.effectiveValue(QStringLiteral("port")).toInt());
    case 3:
        return plain ? entry.text(BbsField::Protocol) : effectiveText(entry, "protocol");
    default:
        return lastConnectedText(entry);
    }
}

} // namespace

// Shared as a pointer to const, possibly across threads. What is still filled in or taken out
// later is therefore mutable and has its own guard: the once_flag for the index, the mutex for the
// prepared layout.
struct BbsTableModel::Rows {
    BbsEntries entries;  // shared with the directory they were made from
    BbsOrder order;
    // Case-folded "name\nhost\ndescription\n" of every row's entry, one after
    // the other, and where each begins (one more, for the end). Made by the first
    // search when the rows were made without it.
    mutable std::once_flag indexed;
    mutable QString index;
    mutable std::vector<qsizetype> starts;
    // The rows shown for the search they were made for; taken by the table.
    mutable std::mutex preparedLock;
    mutable std::optional<Layout> prepared;

    // A row is a position in the order, not in the entries: row 0 may well stand for entry 17.
    const BbsRecord &record(size_t row) const { return entries.record(order.rows[row].entry); }
    const QString &label(size_t row) const { return order.labels.at(order.rows[row].label); }

    void makeIndex() const
    {
        std::call_once(indexed, [this] {
            starts.reserve(order.rows.size() + 1);
            for (size_t row = 0; row < order.rows.size(); ++row) {
                // A first row "Foo\na.b\n\n" takes 9 characters, so the second row starts at 9.
                starts.push_back(index.size());
                for (const char *key : searchedKeys)
                    index += effectiveText(record(row), key) + QLatin1Char('\n');
            }
            // The end marker gives the last row an end as well; matching() relies on it when it
            // steps past a hit.
            starts.push_back(index.size());
            index = index.toCaseFolded();
        });
    }
};

BbsTableModel::~BbsTableModel() = default;

std::shared_ptr<const BbsTableModel::Rows> BbsTableModel::makeRows(const BbsDirectory &directory, bool withIndex,
                                                                   const QString &filter)
{
    auto made = std::make_shared<Rows>();
    made->entries = directory.entries;
    // The order holds positions in the entries, so both must come from the same state of the
    // directory.
    made->order = directory.ordered();
    if (withIndex)
        made->makeIndex();
    // A filter that is not empty and has no line feed builds the index here even when withIndex is
    // false.
    made->prepared = layOut(*made, filter);
    return made;
}

void BbsTableModel::setRows(std::shared_ptr<const Rows> made, const QString &text)
{
    // The rows must not be null, as their lock is used right below. The positions in shown refer
    // to the old rows until the new layout is taken over at the end.
    rows = std::move(made);
    filter = text;
    std::optional<Layout> prepared;
    {
        const std::lock_guard<std::mutex> lock(rows->preparedLock);
        // The swap leaves the shared rows without a layout, so setting the same rows a second time
        // lays them out afresh.
        prepared.swap(rows->prepared);
    }
    // Typed while the rows were being made: the search runs again here.
    if (prepared && prepared->filter == filter)
        takeLayout(std::move(*prepared));
    else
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

// Gives one flag per row of the order, in the same sequence, which layOut() then walks.
std::vector<bool> BbsTableModel::matching(const Rows &rows, const QString &filter)
{
    const size_t count = rows.order.rows.size();
    if (filter.isEmpty())
        return std::vector<bool>(count, true);
    std::vector<bool> hits(count, false);
    // The joined text could match across two fields only through a line feed.
    if (filter.contains(QLatin1Char('\n'))) {
        for (size_t at = 0; at < count; ++at) {
            for (const char *key : searchedKeys)
                hits[at] = hits[at] || effectiveText(rows.record(at), key).contains(filter, Qt::CaseInsensitive);
        }
        return hits;
    }
    rows.makeIndex();
    // Text and filter are both case-folded, so an exact comparison ignores case.
    const QStringMatcher matcher(filter.toCaseFolded(), Qt::CaseSensitive);
    qsizetype from = 0;
    for (;;) {
        const qsizetype found = matcher.indexIn(rows.index, from);
        if (found < 0)
            return hits;
        // Finds the first start beyond the hit; the row before it holds the hit. With starts 0, 9
        // and 20, a hit at 9 yields 20 and thus row 1. A hit lies before the end marker, so next
        // can be dereferenced.
        const auto next = std::upper_bound(rows.starts.begin(), rows.starts.end(), found);
        hits[size_t(next - rows.starts.begin() - 1)] = true;
        from = *next;  // one hit is enough: go on at the next entry
    }
}

BbsTableModel::Layout BbsTableModel::layOut(const Rows &rows, const QString &filter)
{
    Layout made;
    made.filter = filter;
    std::vector<Group> &groups = made.groups;
    const std::vector<bool> hits = matching(rows, filter);
    // Entries of one label come together; a label met again adds to its group.
    std::vector<std::vector<int>> members;
    QHash<QString, size_t> labelled;
    for (size_t at = 0; at < hits.size(); ++at) {
        if (!hits[at])
            continue;
        const QString &label = rows.label(at);
        if (groups.empty() || groups.back().label != label) {
            // With labels A, B, A the third row joins the members of A, while B stays the last
            // group.
            const auto found = labelled.constFind(label);
            if (found != labelled.cend()) {
                members[*found].push_back(int(at));
                continue;
            }
            // The size before the push is the position the new group is about to get.
            labelled.insert(label, groups.size());
            groups.push_back(Group{label, 0});
            members.emplace_back();
        }
        members.back().push_back(int(at));
    }
    // Flattens the groups: two entries under A and one under B make five shown rows. A group
    // without hits was not created, so no heading stands alone.
    for (size_t group = 0; group < groups.size(); ++group) {
        groups[group].count = int(members[group].size());
        made.shown.push_back(Shown{-1, int(group)});
        for (const int entry : members[group])
            made.shown.push_back(Shown{entry, int(group)});
    }
    return made;
}

void BbsTableModel::regroup()
{
    // Before the first setRows() there are no rows, and the table is laid out empty with the
    // filter remembered.
    takeLayout(rows ? layOut(*rows, filter) : Layout{filter, {}, {}});
}

void BbsTableModel::takeLayout(Layout made)
{
    beginResetModel();
    groups.swap(made.groups);
    shown.swap(made.shown);
    endResetModel();
}  // the layout shown before is freed here, once the view has let go of it

// These are table rows of the current layout, in ascending order; a new search makes them stale.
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
    // Entries without an id read as empty text, so an empty id would match the first of them.
    if (id.isEmpty())
        return QModelIndex();
    const QByteArray wanted = id.toUtf8();
    for (size_t row = 0; row < shown.size(); ++row) {
        // Headings carry -1 and must be skipped before the record lookup. An entry hidden by the
        // search is not found.
        if (shown[row].entry >= 0 && rows->record(size_t(shown[row].entry)).utf8(BbsField::Id) == wanted)
            return index(int(row), 0);
    }
    return QModelIndex();
}

QString BbsTableModel::idAt(const QModelIndex &index)
{
    // data() gives the id in column 0 only, hence the sibling; a heading or an invalid index
    // yields an empty string.
    return index.siblingAtColumn(0).data(Qt::UserRole).toString();
}

int BbsTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table has no children, so a valid parent has no rows.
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
    const BbsRecord &entry = rows->record(size_t(row.entry));
    if (role == Qt::DisplayRole)
        return cell(entry, index.column());
    if (index.column() != 0)
        return QVariant();
    if (role == Qt::UserRole)
        return effectiveText(entry, "id");
    if (role == Qt::ToolTipRole) {
        // Lists come from anyone: markup in a description is shown, not obeyed.
        const QString description = effectiveText(entry, "description");
        return description.isEmpty() ? QVariant() : QVariant(Qt::convertFromPlainText(description));
    }
    return QVariant();
}

QVariant BbsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The order must match the cases in cell(), and the number of labels must match columns.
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
    // Headings stay enabled but cannot be selected, so a selection holds entries only.
    return shown[size_t(index.row())].entry >= 0 ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}
