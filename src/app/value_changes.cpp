#include "app/value_changes.h"

#include <QVarLengthArray>

namespace {

// Beyond this many inserted and removed characters, the part between what both
// values begin and end with is taken as changed in full: the comparison stays
// quick and shows more, never less.
constexpr qsizetype mostEdits = 256;

// Myers' comparison of was[from, wasEnd) with is[from, isEnd), marking what is
// added and removed; false when it takes more than `mostEdits` edits.
bool compare(const QList<uint> &was, const QList<uint> &is, qsizetype from, qsizetype wasEnd, qsizetype isEnd,
             ValueChanges &changes)
{
    const qsizetype n = wasEnd - from;
    const qsizetype m = isEnd - from;
    const qsizetype most = qMin(n + m, mostEdits);
    // furthest[k + most + 1]: how far along `was` the furthest path on diagonal k reaches.
    QList<qsizetype> furthest(2 * most + 3, 0);
    QList<QList<qsizetype>> trace;
    const qsizetype middle = most + 1;
    for (qsizetype d = 0; d <= most; ++d) {
        trace.append(furthest);
        for (qsizetype k = -d; k <= d; k += 2) {
            qsizetype x = k == -d || (k != d && furthest.at(middle + k - 1) < furthest.at(middle + k + 1))
                ? furthest.at(middle + k + 1)
                : furthest.at(middle + k - 1) + 1;
            qsizetype y = x - k;
            while (x < n && y < m && was.at(from + x) == is.at(from + y)) {
                ++x;
                ++y;
            }
            furthest[middle + k] = x;
            if (x < n || y < m)
                continue;
            // Walk back along the path, marking each step off the diagonal.
            for (qsizetype back = d; back > 0; --back) {
                const QList<qsizetype> &before = trace.at(back);
                const qsizetype diagonal = x - y;
                const bool down = diagonal == -back
                    || (diagonal != back && before.at(middle + diagonal - 1) < before.at(middle + diagonal + 1));
                const qsizetype previous = down ? diagonal + 1 : diagonal - 1;
                const qsizetype startX = before.at(middle + previous);
                const qsizetype startY = startX - previous;
                // One step down adds a character of `is`, one step right removes one of `was`.
                if (down)
                    changes.added[from + startY] = true;
                else
                    ++changes.removed[from + startY];
                x = startX;
                y = startY;
            }
            return true;
        }
    }
    return false;
}

} // namespace

ValueChanges valueChanges(const QList<uint> &was, const QList<uint> &is)
{
    ValueChanges changes;
    changes.added = QList<bool>(is.size(), false);
    changes.removed = QList<qsizetype>(is.size() + 1, 0);
    qsizetype start = 0;
    while (start < was.size() && start < is.size() && was.at(start) == is.at(start))
        ++start;
    qsizetype wasEnd = was.size();
    qsizetype isEnd = is.size();
    while (wasEnd > start && isEnd > start && was.at(wasEnd - 1) == is.at(isEnd - 1)) {
        --wasEnd;
        --isEnd;
    }
    if (start == wasEnd && start == isEnd)
        return changes;
    if (!compare(was, is, start, wasEnd, isEnd, changes)) {
        for (qsizetype i = start; i < isEnd; ++i)
            changes.added[i] = true;
        changes.removed[start] = wasEnd - start;
    }
    return changes;
}
