#pragma once

#include "bbs/bbsdir.h"

#include <QAbstractTableModel>
#include <QString>

#include <memory>
#include <vector>

// What the directory's table shows: a heading row per group, the group's
// entries under it, narrowed by the search text. A list can bring hundreds of
// thousands of boards, so the rows are a flat table the view lays out lazily,
// cells are made from the compact records only when painted, and a search runs
// over one case-folded text of every entry.
class BbsTableModel : public QAbstractTableModel {
public:
    // The directory's ordering read out once, laid out for the search `filter`;
    // makeable on any thread, so that a big directory costs the window only
    // taking the rows over.
    struct Rows;
    static std::shared_ptr<const Rows> makeRows(const BbsDirectory &directory, bool withIndex,
                                                const QString &filter = QString());

    using QAbstractTableModel::QAbstractTableModel;
    ~BbsTableModel() override;

    // Shows `rows` narrowed to the entries whose name, address or description
    // contain `filter`, ignoring case (empty: all).
    void setRows(std::shared_ptr<const Rows> rows, const QString &filter);
    // A new search over the same rows; false when the filter is unchanged.
    bool setFilter(const QString &filter);

    std::vector<int> headingRows() const;
    QModelIndex indexOfId(const QString &id) const;
    static QString idAt(const QModelIndex &index);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Which rows the table shows for one search: a heading per group, each
    // followed by its entries.
    struct Shown {
        int entry;  // position in the rows' entries, or -1 for a heading
        int group;  // position in `groups`
    };
    struct Group {
        QString label;
        int count = 0;
    };
    struct Layout {
        QString filter;
        std::vector<Group> groups;
        std::vector<Shown> shown;
    };

private:
    static Layout layOut(const Rows &rows, const QString &filter);
    static std::vector<bool> matching(const Rows &rows, const QString &filter);
    void regroup();
    void takeLayout(Layout made);

    std::shared_ptr<const Rows> rows;
    QString filter;
    std::vector<Group> groups;
    std::vector<Shown> shown;
};
