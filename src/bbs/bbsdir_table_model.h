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
    // The directory's ordering read out once; makeable on any thread.
    struct Rows;
    static std::shared_ptr<const Rows> makeRows(const BbsDirectory &directory, bool withIndex);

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

private:
    struct Shown {
        int entry;  // position in the rows' entries, or -1 for a heading
        int group;  // position in `groups`
    };
    struct Group {
        QString label;
        int count = 0;
    };

    void regroup();
    std::vector<bool> matching() const;

    std::shared_ptr<const Rows> rows;
    QString filter;
    std::vector<Group> groups;
    std::vector<Shown> shown;
};
