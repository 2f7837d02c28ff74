#pragma once

#include "app/fields.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

class QStackedWidget;
class QTreeWidget;
class QWidget;

// The one generic settings dialog: a tree of the rows' groups beside one page
// per group. Callers make it a child of what it is about, open it with openForm()
// (dialogs/owned_dialogs.h) and read values() or changes() in the callback.
class FieldEditor : public QDialog {
public:
    FieldEditor(const QString &title, const QList<Field> &fields, const QJsonObject &values,
                QWidget *parent = nullptr, bool sessionForm = false);
    ~FieldEditor() override;

    // The given values with every row's key set from its editor.
    QJsonObject values() const;
    // Only the rows whose value differs from the one shown at construction.
    QJsonObject changes() const;
    // What OK writes onto a record whose values in force are `now` (a record as it is
    // when the answer comes): the changes, a list as `now`'s with the items the user
    // added, removed or changed.
    QJsonObject changesOnto(const QJsonObject &now) const;
    // Each row's value as it was shown at construction.
    QJsonObject shownValues() const;

    QTreeWidget *tree = nullptr;
    QStackedWidget *pages = nullptr;
    QList<Field> fields;
    QJsonObject initialValues;
    QMap<QString, QWidget *> editors;

private:
    QJsonObject loadedValues;  // each row's widget value as the form opened
    QJsonValue initialValue(const Field &row) const;
    QJsonValue currentValue(const Field &row) const;
    // Whether the user changed the row's widget from what it showed when loaded.
    bool changed(const Field &row) const;
    QWidget *makeEditor(const Field &row, QWidget *page);
    void checkColoursAndAccept();
};
