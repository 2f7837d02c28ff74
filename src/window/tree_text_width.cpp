#include "window/tree_text_width.h"

#include "app/drawn_places.h"

#include <QEvent>
#include <QPointer>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>

#include <limits>

namespace {

// The width a top row leaves its text: the one column, as wide as the view, less
// the branch, the icon and the margins QCommonStyle keeps around text and icon.
int textWidth(const QTreeWidget &tree)
{
    const int margin = tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 1;
    const int icon = tree.iconSize().isValid() ? tree.iconSize().width()
                                               : tree.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &tree);
    const int branch = tree.rootIsDecorated() ? tree.indentation() : 0;
    return tree.viewport()->width() - branch - icon - 4 * margin;
}

class TreeWidths : public QObject {
public:
    TreeWidths(const QList<QTreeWidget *> &trees, QObject *owner) : QObject(owner)
    {
        for (QTreeWidget *tree : trees) {
            watched << tree;
            tree->viewport()->installEventFilter(this);
        }
        // A desktop theme or font change reaches the window first, and gives menus
        // and tabs their fonts whether or not a tree's own font changes.
        if (!trees.isEmpty() && trees.first()->window())
            trees.first()->window()->installEventFilter(this);
    }
    // With the window gone, nothing cuts what it drew.
    ~TreeWidths() override { setDrawnWidth(DrawnIn::TreeRow, 0); }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ThemeChange:
        case QEvent::ApplicationFontChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            drawnFontsChanged();
            break;
        default:
            break;
        }
        if (object->isWidgetType() && static_cast<QWidget *>(object)->isWindow())
            return QObject::eventFilter(object, event);
        // A width counts once the tree is painted at it: while the window is still
        // being laid out at start, the docks pass through widths no one sees.
        if (event->type() == QEvent::Paint && !painted.contains(object)) {
            painted.insert(object);
            report();
        } else if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            report();
        }
        return QObject::eventFilter(object, event);
    }

private:
    void report() const
    {
        int narrowest = std::numeric_limits<int>::max();
        int indent = 0;
        for (const QPointer<QTreeWidget> &tree : watched) {
            if (!tree || !tree->isVisible() || !painted.contains(tree->viewport()))
                continue;
            narrowest = std::min(narrowest, textWidth(*tree));
            indent = std::max(indent, tree->indentation());
        }
        // Trees out of sight cut nothing the user sees.
        if (narrowest == std::numeric_limits<int>::max())
            setDrawnWidth(DrawnIn::TreeRow, 0);
        else
            setDrawnWidth(DrawnIn::TreeRow, std::max(1, narrowest), indent);
    }

    QList<QPointer<QTreeWidget>> watched;
    QSet<const QObject *> painted;  // viewports drawn at least once
};

} // namespace

void reportTreeTextWidths(const QList<QTreeWidget *> &trees)
{
    if (!trees.isEmpty())
        new TreeWidths(trees, trees.first());
}
