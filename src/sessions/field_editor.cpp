/*
 * Builds a settings dialog from a list of rows and turns the user's answers back into JSON. The
 * constructor makes one page per distinct group, gets each row's widget from makeEditor and
 * records in loadedValues what that widget reports. Later reads go through currentValue, and a row
 * counts as changed only when it differs from that baseline, so untouched rows keep their stored
 * value. OK runs checkColoursAndAccept, which closes the form only once the changed rows pass.
 * Rows, editors and baselines are matched by row key, so a key must occur once in a form.
 */
#include "sessions/field_editor.h"

#include "app/field_values.h"
#include "app/list_edits.h"
#include "app/protocols.h"
#include "dialogs/owned_dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Only the label of the extra item: the stored text travels as the item's data, and that is what
// currentValue returns.
const QString unavailableBar = QStringLiteral("Unavailable bar (keep selection)");

// A value of another JSON type gives empty text: a stored 5 in a text row shows blank, and the
// constructor then adds the "kept" note.
QString fieldText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// Gives 0 for whatever is not a whole number within int: 22 stays 22, while 22.5, 3e9 and text
// give 0. The range is tested before the cast because converting a double that int cannot hold is
// undefined.
int fieldWholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::floor(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return 0;
    return int(number);
}

// These rows share one group, so they land on a single page; a caller's row with the same group
// name would join them there.
QList<Field> fieldSessionRows()
{
    const QString group = QStringLiteral("Session");
    return {f(QStringLiteral("name"), QStringLiteral("Session name"), QStringLiteral("string"), group,
              QStringLiteral("New session")),
            f(QStringLiteral("folder"), QStringLiteral("Folder"), QStringLiteral("string"), group, QString()),
            f(QStringLiteral("description"), QStringLiteral("Description"), QStringLiteral("multiline"), group,
              QString())};
}

// Text that names no colour gives a transparent square, still outlined so that the button shows
// where the swatch is.
QIcon fieldSwatch(const QString &text)
{
    QPixmap pixmap(24, 20);
    const QColor colour = QColor::fromString(text);
    pixmap.fill(colour.isValid() ? colour : QColor(Qt::transparent));
    QPainter painter(&pixmap);
    painter.setPen(QColor::fromString(QStringLiteral("#8090a0")));
    // One less each way, because a one-pixel outline is drawn a pixel beyond the given width and
    // height.
    painter.drawRect(0, 0, pixmap.width() - 1, pixmap.height() - 1);
    return QIcon(pixmap);
}

} // namespace

// initialValues keeps the caller's whole object, keys without a row included, so that values() can
// hand them back.
FieldEditor::FieldEditor(const QString &title, const QList<Field> &rows, const QJsonObject &values,
                         QWidget *parent, bool sessionForm)
    : QDialog(parent), initialValues(values)
{
    setWindowTitle(title);
    resize(980, 720);
    setMinimumSize(650, 420);
    auto *layout = new QVBoxLayout(this);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);
    tree = new QTreeWidget(splitter);
    tree->setHeaderHidden(true);
    tree->setMinimumWidth(190);
    pages = new QStackedWidget(splitter);
    splitter->addWidget(tree);
    splitter->addWidget(pages);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 750});

    // The session rows go in before the caller's, so their group becomes the first tree item, the
    // one selected at the end.
    if (sessionForm)
        fields = fieldSessionRows();
    fields += rows;

    // Pages are found by the full group path, tree items by every prefix of it: "A/B" adds one
    // form but two items, "A" and "A/B". Rows of a group therefore need not stand next to each
    // other.
    QHash<QString, QFormLayout *> forms;
    QHash<QString, QTreeWidgetItem *> items;
    for (const Field &row : std::as_const(fields)) {
        QFormLayout *form = forms.value(row.group);
        if (!form) {
            auto *page = new QWidget;
            auto *pageLayout = new QVBoxLayout(page);
            auto *heading = new QLabel(row.group, page);
            QFont font = heading->font();
            font.setWeight(QFont::Bold);
            font.setPointSizeF(font.pointSizeF() + 3);
            heading->setFont(font);
            pageLayout->addWidget(heading);
            form = new QFormLayout;
            form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            form->setRowWrapPolicy(QFormLayout::WrapLongRows);
            pageLayout->addLayout(form);
            pageLayout->addStretch();
            auto *scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setWidget(page);
            const int number = pages->addWidget(scroll);
            forms.insert(row.group, form);

            // Levels are named by the path up to them, so "A/B" and "C/B" stay apart.
            QTreeWidgetItem *parentItem = nullptr;
            QString prefix;
            const QStringList levels = row.group.split(QLatin1Char('/'));
            for (qsizetype i = 0; i < levels.size(); ++i) {
                prefix = i == 0 ? levels.at(i) : prefix + QLatin1Char('/') + levels.at(i);
                QTreeWidgetItem *item = items.value(prefix);
                if (!item) {
                    item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree);
                    item->setText(0, levels.at(i));
                    items.insert(prefix, item);
                }
                parentItem = item;
            }
            // Only the item that ends a group's path carries a page number. A level that is merely
            // a parent has none, and selecting it leaves the shown page as it is.
            parentItem->setData(0, Qt::UserRole, number);
        }
        // The form layout already sits inside the page's layout, so parentWidget() gives the page,
        // which becomes the editor's parent.
        QWidget *editor = makeEditor(row, form->parentWidget());
        // A check box carries its own label and so takes the whole row.
        if (row.type == QLatin1String("bool")) {
            form->addRow(editor);
        } else {
            auto *label = new QLabel(row.label);
            label->setWordWrap(true);
            label->setMaximumWidth(330);
            form->addRow(label, editor);
        }
        // What the widget shows is the baseline of the user's changes: a stored value it
        // cannot show (of another type) stays stored, and the form says so.
        const QJsonValue loaded = currentValue(row);
        // Must follow makeEditor, which registers the widget that currentValue reads.
        loadedValues.insert(row.key, loaded);
        if (loaded != initialValue(row)) {
            auto *note = new QLabel(QStringLiteral("kept: ") + fieldValueText(initialValue(row)));
            note->setObjectName(row.key + QStringLiteral("Kept"));
            note->setWordWrap(true);
            form->addRow(QString(), note);
        }
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // OK goes to the check instead of straight to accept(), so a refused value leaves the form
    // open with what was typed.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { checkColoursAndAccept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Connected before the first item is selected below, so that this selection also brings up its
    // page.
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        const QVariant number = item ? item->data(0, Qt::UserRole) : QVariant();
        if (number.isValid())
            pages->setCurrentIndex(number.toInt());
    });
    tree->expandAll();
    if (tree->topLevelItemCount() > 0)
        tree->setCurrentItem(tree->topLevelItem(0));

    // A form without these rows, or with other widgets for them, gives null here and simply goes
    // without the link.
    auto *protocol = qobject_cast<QComboBox *>(editors.value(QStringLiteral("protocol")));
    auto *port = qobject_cast<QSpinBox *>(editors.value(QStringLiteral("port")));
    if (protocol && port) {
        // Connected only after the editors are filled, so loading a stored protocol cannot move
        // the stored port.
        connect(protocol, &QComboBox::currentTextChanged, this, [port](const QString &text) {
            // Only a port that is still some protocol's default follows the
            // protocol; a port the user chose stays.
            const int next = protocolDefaultPort(text);
            // With 22 showing, a protocol whose default is 23 moves the port to 23; 2222 is not in
            // the list and stays. A default of 0 also leaves the port alone.
            static const QList<int> defaults{22, 23, 513, 3389};
            if (next && defaults.contains(port->value()))
                port->setValue(next);
        });
    }
}

FieldEditor::~FieldEditor() = default;

// Only a missing key takes the row's default; a key stored as false, null or empty text counts as
// stored.
QJsonValue FieldEditor::initialValue(const Field &row) const
{
    return initialValues.contains(row.key) ? initialValues.value(row.key) : row.defaultValue;
}

// Returns the widget to place in the form and registers the one that holds the value. They differ
// only for a colour row, where a container wraps the line and its button. A type without a branch
// of its own gets a plain line.
QWidget *FieldEditor::makeEditor(const Field &row, QWidget *page)
{
    const QJsonValue value = initialValue(row);
    QWidget *editor = nullptr;
    QWidget *placed = nullptr;
    if (row.type == QLatin1String("bool")) {
        auto *box = new QCheckBox(row.label, page);
        // Only a real JSON true ticks the box; the text "true" does not.
        box->setChecked(value.isBool() && value.toBool());
        editor = box;
    } else if (row.type == QLatin1String("int")) {
        auto *spin = new QSpinBox(page);
        const int number = fieldWholeNumber(value);
        // A number outside the row's limits widens the range for now: with limits 1 to 100 and 500
        // stored, the range is 1 to 500, so 500 is shown and not clamped to 100.
        const bool outside = value.isDouble() && (number < row.minimum || number > row.maximum);
        spin->setRange(outside ? std::min(row.minimum, number) : row.minimum,
                       outside ? std::max(row.maximum, number) : row.maximum);
        spin->setValue(number);
        // Connected after setValue, or loading the number would use up the single shot. In the
        // example a step down to 499 restores 1 to 100, and the box lands on 100.
        if (outside) {
            // Shown as stored; the user's first step brings it into the row's range.
            connect(spin, &QSpinBox::valueChanged, spin, [spin, row] { spin->setRange(row.minimum, row.maximum); },
                    Qt::SingleShotConnection);
        }
        editor = spin;
    } else if (row.type == QLatin1String("enum")) {
        auto *combo = new QComboBox(page);
        // With one stored value per choice, the item's data is the value and the text only a
        // label; otherwise the visible text itself is the value.
        const bool stored = row.choiceValues.size() == row.choices.size();
        for (qsizetype i = 0; i < row.choices.size(); ++i)
            combo->addItem(row.choices.at(i), stored ? QVariant(row.choiceValues.at(i)) : QVariant());
        const QString text = fieldText(value);
        if (stored) {
            int index = -1;
            for (int i = 0; i < combo->count() && index < 0; ++i) {
                if (combo->itemData(i).toString() == text)
                    index = i;
            }
            if (index < 0) {
                // A bar that is gone (or not synced here) must survive an unrelated edit.
                combo->addItem(unavailableBar, text);
                index = combo->count() - 1;
            }
            combo->setCurrentIndex(index);
        } else if (!row.pattern.isEmpty()) {
            // The choices only suggest: any text of the row's pattern is taken.
            combo->setEditable(true);
            // The items here carry no data, so currentValue falls through to the text in the edit
            // field.
            combo->setEditText(text);
        } else {
            int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index < 0 && value.isString()) {
                // Shown as stored, so that choosing a listed value is a change the user made.
                combo->addItem(text);
                index = combo->count() - 1;
            }
            // When nothing matches and the stored value is not text, the first choice is shown;
            // the "kept" note then tells what is stored.
            combo->setCurrentIndex(index < 0 ? 0 : index);
        }
        editor = combo;
    } else if (row.type == QLatin1String("multiline")) {
        auto *text = new QPlainTextEdit(page);
        text->setPlainText(fieldText(value));
        text->setMinimumHeight(110);
        text->setMaximumHeight(220);
        editor = text;
    } else {
        auto *line = new QLineEdit(fieldText(value), page);
        editor = line;
        // The three kinds share one button inside the line, and the handler tells them apart by
        // row type. The captured line is a descendant of the form, which is the connection's
        // context, so the handler cannot outlive it.
        if (row.type == QLatin1String("file") || row.type == QLatin1String("directory")
            || row.type == QLatin1String("font")) {
            const bool directory = row.type == QLatin1String("directory");
            QAction *browse = line->addAction(
                style()->standardIcon(directory ? QStyle::SP_DirOpenIcon : QStyle::SP_DialogOpenButton),
                QLineEdit::TrailingPosition);
            // The choosers are children of the form without a nested event loop: the form
            // may belong to a tab that closes meanwhile, and takes them along.
            connect(browse, &QAction::triggered, this, [this, line, row] {
                if (row.type == QLatin1String("file")) {
                    askFilesToOpen(this, row.label, line->text(), false, [line](const QStringList &chosen) {
                        if (!chosen.isEmpty())
                            line->setText(chosen.first());
                    });
                } else if (row.type == QLatin1String("directory")) {
                    auto *chooser = new QFileDialog(this, row.label, line->text());
                    chooser->setFileMode(QFileDialog::Directory);
                    chooser->setOption(QFileDialog::ShowDirsOnly);
                    openForm<QFileDialog>(this, chooser, [line](QFileDialog &done) {
                        // value(0) gives empty text for an empty list, so choosing nothing leaves
                        // the line as it was.
                        if (const QString chosen = done.selectedFiles().value(0); !chosen.isEmpty())
                            line->setText(chosen);
                    });
                } else {
                    // Only the family goes into the line; a size or style picked in the dialog is
                    // dropped.
                    openForm<QFontDialog>(this, new QFontDialog(QFont(line->text()), this),
                                          [line](QFontDialog &done) { line->setText(done.selectedFont().family()); });
                }
            });
        } else if (row.type == QLatin1String("color")) {
            line->setMaximumWidth(125);
            auto *container = new QWidget(page);
            auto *rowLayout = new QHBoxLayout(container);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->addWidget(line);
            auto *picker = new QPushButton(QStringLiteral("Choose colour…"), container);
            picker->setObjectName(row.key + QStringLiteral("Picker"));
            picker->setAccessibleName(QStringLiteral("Choose ") + row.label.toLower() + QStringLiteral(" colour"));
            picker->setToolTip(QStringLiteral("Open the colour palette and visual colour picker"));
            picker->setIconSize(QSize(24, 20));
            picker->setIcon(fieldSwatch(line->text()));
            rowLayout->addWidget(picker);
            rowLayout->addStretch();
            // Following the line's text covers both ways of changing it, typing and the colour
            // dialog.
            connect(line, &QLineEdit::textChanged, picker,
                    [picker](const QString &text) { picker->setIcon(fieldSwatch(text)); });
            connect(picker, &QPushButton::clicked, this, [this, line, row] {
                // Text that is no colour opens the dialog on white.
                const QColor named = QColor::fromString(line->text());
                auto *dialog = new QColorDialog(named.isValid() ? named : QColor(Qt::white), this);
                dialog->setObjectName(row.key + QStringLiteral("ColourDialog"));
                dialog->setWindowTitle(QStringLiteral("Choose ") + row.label.toLower());
                dialog->setOption(QColorDialog::DontUseNativeDialog);
                openForm<QColorDialog>(this, dialog, [line](QColorDialog &done) {
                    // HexRgb leaves out the alpha channel, so the line always gets the form
                    // "#rrggbb", such as "#ff0000" for pure red.
                    line->setText(done.selectedColor().name(QColor::HexRgb).toLower());
                });
            });
            placed = container;
        }
    }
    // On a colour row the line takes the bare key, while the button and dialog have suffixes, so a
    // lookup by object name stays unambiguous.
    editor->setObjectName(row.key);
    editor->setAccessibleName(row.label);
    editor->setToolTip(row.type == QLatin1String("color")
                           ? QStringLiteral("Optional colour name or code; use Choose colour to select visually.")
                           : row.label);
    editors.insert(row.key, editor);
    return placed ? placed : editor;
}

// Goes by the widget's class, not the row's type, so every kind of line edit is read alike and a
// new row type needs a branch here only if it brings a new kind of widget.
QJsonValue FieldEditor::currentValue(const Field &row) const
{
    QWidget *editor = editors.value(row.key);
    if (auto *box = qobject_cast<QCheckBox *>(editor))
        return box->isChecked();
    if (auto *spin = qobject_cast<QSpinBox *>(editor))
        return spin->value();
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        // Item data wins over the label, so a bar reports its stored text, even the one shown as
        // unavailable.
        const QVariant data = combo->currentData();
        return data.isValid() ? data.toString() : combo->currentText();
    }
    if (auto *text = qobject_cast<QPlainTextEdit *>(editor))
        return text->toPlainText();
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        return line->text();
    // A row without a known widget reports its stored value, and so never counts as changed.
    return initialValue(row);
}

// Compares with the baseline, not the stored value: a stored 5 that loaded as blank text stays
// unchanged until something is typed. Typing a value and restoring the old one is no change
// either.
bool FieldEditor::changed(const Field &row) const
{
    return currentValue(row) != loadedValues.value(row.key);
}

QJsonObject FieldEditor::values() const
{
    // Starting from the given object keeps keys that no row shows. A row that was missing there
    // gets its default, so the result holds a value for each row.
    QJsonObject result = initialValues;
    for (const Field &row : fields)
        result.insert(row.key, changed(row) ? currentValue(row) : initialValue(row));
    return result;
}

QJsonObject FieldEditor::changes() const
{
    // A changed value has the widget's type: a number row that held text yields a number once
    // edited.
    QJsonObject result;
    for (const Field &row : fields) {
        if (changed(row))
            result.insert(row.key, currentValue(row));
    }
    return result;
}

QJsonObject FieldEditor::shownValues() const
{
    // Takes the stored values, not the widgets' baselines, so a value its widget could not show
    // appears here as stored.
    QJsonObject shown;
    for (const Field &row : fields)
        shown.insert(row.key, initialValue(row));
    return shown;
}

// Hands over the three sides of the merge: what was shown, what the user changed and what is in
// force now. Nothing in the form is altered, so one form can be applied to several records in
// turn, as for a multiple edit.
QJsonObject FieldEditor::changesOnto(const QJsonObject &now) const
{
    return editsOnto(fields, shownValues(), changes(), now);
}

// Stops at the first refused row, so one notice appears at a time. Unchanged rows are passed over:
// an odd value already stored must not keep the user from editing something else.
void FieldEditor::checkColoursAndAccept()
{
    for (const Field &row : std::as_const(fields)) {
        // Only a free-text row can hold what its setting does not allow, and only once changed.
        if (QString error; changed(row) && !fieldAllows(row, currentValue(row), error)) {
            showNotice(this, QMessageBox::Warning, QStringLiteral("Invalid value"), row.label + QStringLiteral(": ") + error);
            return;
        }
        if (row.type != QLatin1String("color") || !changed(row))
            continue;
        // The same parse as for the swatch and the colour dialog, so what is accepted here can
        // also be shown there.
        if (!QColor::fromString(currentValue(row).toString()).isValid()) {
            showNotice(this, QMessageBox::Warning, QStringLiteral("Invalid colour"),
                       row.label + QStringLiteral(" must be a valid colour."));
            return;
        }
    }
    accept();
}
