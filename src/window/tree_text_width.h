#pragma once

#include <QList>

class QTreeWidget;

// Tells the settings gate, whenever one of `trees` is laid out anew, how wide a top
// row's text may be before the tree cuts it with "…", and what each level down
// takes from that: the narrower of the trees, as a label cut in either is cut.
void reportTreeTextWidths(const QList<QTreeWidget *> &trees);
