/*
 * Lets the user edit the button bars in a dialog made of a bar selector, the list of that bar's
 * buttons and three rows of push buttons. Each operation takes the bar's id from the selector and
 * changes the configuration through the command library, by itself or through the controller.
 * Operations that change a bar here then call changed(), which saves and redraws the toolbar and
 * the list. When the set of bars or a name changes, loadBars() runs first, so that the list is
 * filled for the right bar.
 */
#include "commands/button_bar_manager.h"

#include "app/commands.h"
#include "app/json_text.h"
#include "app/list_edits.h"
#include "commands/commands_controller.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "window/window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

// The window is the dialog's parent and so destroys it at the latest when it goes itself, which
// keeps the two references valid.
ButtonBarManager::ButtonBarManager(CommandsController &controller, MainWindow &window)
    : QDialog(&window), controller(controller), window(window)
{
    setWindowTitle(QStringLiteral("Button bars"));
    setObjectName(QStringLiteral("buttonBarManager"));
    resize(760, 520);
    auto *layout = new QVBoxLayout(this);
    auto *explanation = new QLabel(
        QStringLiteral("Bars contain links to saved commands. Editing a command updates every button that uses it."),
        this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    bars = new QComboBox(this);
    bars->setObjectName(QStringLiteral("managedBar"));
    layout->addWidget(bars);
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("barButtons"));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(list, 1);

    using Handler = std::pair<const char *, std::function<void()>>;
    // Each inner list becomes one line of push buttons, in this order; a new operation needs only
    // an entry here and its method.
    const QList<QList<Handler>> rows = {
        {{"New bar…", [this] { newBar(); }},
         {"Copy bar…", [this] { copyBar(); }},
         {"Rename…", [this] { renameBar(); }},
         {"Delete bar…", [this] { deleteBar(); }},
         {"Use globally", [this] { useGlobally(); }}},
        {{"Add command…", [this] { addCommand(); }},
         {"Paste commands", [this] { pasteCommands(); }},
         {"Edit…", [this] { editButton(); }},
         {"Move up", [this] { moveButton(-1); }},
         {"Move down", [this] { moveButton(1); }}},
        {{"Remove buttons", [this] { removeButtons(); }},
         {"Copy buttons", [this] { copyButtons(); }},
         {"Copy bar commands", [this] { copyBarCommands(); }}},
    };
    for (const QList<Handler> &row : rows) {
        auto *line = new QHBoxLayout;
        for (const Handler &entry : row) {
            auto *button = new QPushButton(QString::fromUtf8(entry.first), this);
            // Push buttons in a dialog are auto-default unless told otherwise, and Enter could
            // then press one of them.
            button->setAutoDefault(false);
            QObject::connect(button, &QPushButton::clicked, this, entry.second);
            line->addWidget(button);
        }
        line->addStretch();
        layout->addLayout(line);
    }
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QObject::connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    // This serves the user's own choice of a bar; loadBars() blocks the signal and fills the list
    // itself.
    QObject::connect(bars, &QComboBox::currentIndexChanged, this, [this] { fillList(); });
    const SessionPage *page = window.current();
    // The dialog opens on the bar in force for the current tab, or on the first bar when that one
    // is not in the selector, as with "none".
    loadBars(CommandLibrary{&window.config}.activeBar(page ? page->profile : QJsonObject()));
}

// Gives an empty id when there are no bars; most operations test for that and do nothing.
QString ButtonBarManager::managedBar() const
{
    return bars->currentIndex() < 0 ? QString() : bars->currentData().toString();
}

// Refills the selector from the configuration and selects the given bar. An id that is not found
// selects the first bar, and no bars at all leave the index at -1.
void ButtonBarManager::loadBars(const QString &selectId)
{
    // Clearing and adding items change the current index, and each change would refill the list
    // from a half-built selector.
    const bool wasBlocked = bars->blockSignals(true);
    bars->clear();
    for (const QJsonValue &value : window.config.root.value("buttonBars").toArray()) {
        const QJsonObject bar = value.toObject();
        bars->addItem(jsonText(bar.value("name")), jsonText(bar.value("id")));
    }
    const int found = bars->findData(selectId);
    bars->setCurrentIndex(found >= 0 ? found : (bars->count() ? 0 : -1));
    fillList();
    bars->blockSignals(wasBlocked);
}

void ButtonBarManager::fillList()
{
    // The current button is remembered by its command id, since its row may change. After a move
    // the same button is current again, so pressing "Move up" twice carries it up two rows.
    const QString remembered = list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
    list->clear();
    const CommandLibrary library{&window.config};
    for (const QString &id : library.buttons(managedBar())) {
        const QJsonObject command = library.command(id);
        auto *item = new QListWidgetItem(jsonText(command.value("label")), list);
        item->setData(Qt::UserRole, id);
        item->setToolTip(jsonText(command.value("type")) + QStringLiteral(": ") + jsonText(command.value("value")));
        if (id == remembered)
            list->setCurrentItem(item);
    }
}

// The common end of an edit: the configuration must already hold the change, because the command
// tree, the toolbar and this list are all redrawn from it.
void ButtonBarManager::changed()
{
    window.save(false);
    controller.refreshCommands();
    controller.rebuildButtonBar();
    fillList();
}

// Returns before the user has answered; the name arrives later in the callback, so callers capture
// the id they mean beforehand.
void ButtonBarManager::askName(const QString &title, const QString &initial, std::function<void(const QString &)> typed)
{
    askText(this, title, QStringLiteral("Name"), QLineEdit::Normal, initial, std::move(typed));
}

void ButtonBarManager::warn(const QString &text)
{
    showNotice(this, QMessageBox::Warning, QStringLiteral("Button bar"), text);
}

// The name a bar had when the question about it was asked: the bar itself, found
// again by its id, may have gone since (the sync, a script).
bool ButtonBarManager::stillThere(const QString &id, const QString &name)
{
    if (!CommandLibrary{&window.config}.bar(id).isEmpty())
        return true;
    warn(QStringLiteral("The button bar \"%1\" was removed meanwhile.").arg(name));
    // The selector still offers the lost bar, so it is reloaded and falls back to the first one
    // left.
    loadBars(QString());
    return false;
}

void ButtonBarManager::newBar()
{
    createBar(QStringLiteral("New button bar"), QString());
}

void ButtonBarManager::copyBar()
{
    if (!managedBar().isEmpty())
        createBar(QStringLiteral("Copy button bar"), managedBar());
}

// Serves both "New bar" and "Copy bar": an empty source id means a new bar, and there is then no
// source to look for when the answer comes.
void ButtonBarManager::createBar(const QString &title, const QString &copyFrom)
{
    // Taken now, since the bar's name can no longer be looked up once the bar is gone.
    const QString copyName = bars->currentText();
    askName(title, QString(), [this, copyFrom, copyName](const QString &name) {
        if (!copyFrom.isEmpty() && !stillThere(copyFrom, copyName))
            return;
        QString error;
        const QString id = CommandLibrary{&window.config}.createBar(name, copyFrom, error);
        // An empty id is the sign of failure, with the reason in the error text; nothing is saved
        // then.
        if (id.isEmpty())
            return warn(error);
        loadBars(id);
        changed();
    });
}

void ButtonBarManager::renameBar()
{
    const QString id = managedBar();
    if (id.isEmpty())
        return;
    const QString oldName = bars->currentText();
    // The id is captured because the selector may show another bar, or none, by the time the name
    // is typed.
    askName(QStringLiteral("Rename button bar"), oldName, [this, id, oldName](const QString &name) {
        if (!stillThere(id, oldName))
            return;
        QString error;
        if (!CommandLibrary{&window.config}.renameBar(id, name, error))
            return warn(error);
        loadBars(id);
        changed();
    });
}

void ButtonBarManager::deleteBar()
{
    const QString id = managedBar();
    if (id.isEmpty())
        return;
    const QString name = bars->currentText();
    askQuestion(this, QStringLiteral("Delete button bar"),
                QStringLiteral("Delete this bar? Saved commands remain available; sessions using it "
                               "return to the global selection."),
                QMessageBox::Yes | QMessageBox::No, [this, id, name](QMessageBox::StandardButton answer) {
                    // Yes alone is not enough: the bar is looked up again before it is removed.
                    if (answer == QMessageBox::Yes && stillThere(id, name))
                        removeBar(id);
                });
}

// Removes the bar from the library and then from the open tabs, whose running profiles hold their
// own bar choice.
void ButtonBarManager::removeBar(const QString &id)
{
    CommandLibrary{&window.config}.removeBar(id);
    for (SessionPage *page : window.sessions()) {
        if (jsonText(page->profile.value("buttonBar")) != id)
            continue;
        QJsonObject record = page->profile;
        // An empty choice is the one the toolbar's selector shows as "Use global bar".
        record.insert("buttonBar", QString());
        page->apply(record);
    }
    loadBars(QString());
    changed();
}

void ButtonBarManager::useGlobally()
{
    const QString id = managedBar();
    if (id.isEmpty())
        return;
    window.config.setGlobalButtonBar(id);
    changed();
}

void ButtonBarManager::addCommand()
{
    if (managedBar().isEmpty())
        return;
    // The controller gets a callback because the edit may end later; the callback only refills the
    // list, without going through changed().
    controller.editCommand(false, QString(), managedBar(), this, [this] { fillList(); });
}

void ButtonBarManager::pasteCommands()
{
    if (managedBar().isEmpty())
        return;
    controller.commandPaste(managedBar(), this, [this] { fillList(); });
}

void ButtonBarManager::editButton()
{
    if (!list->currentItem())
        return;
    // The command is edited by its id, so the change reaches other bars that link to it too.
    controller.editCommand(true, list->currentItem()->data(Qt::UserRole).toString(), managedBar(), this,
                           [this] { fillList(); });
}

void ButtonBarManager::moveButton(int delta)
{
    const int row = list->currentRow();
    const int target = row + delta;
    // Row -1 means that no button is current. The first row cannot go up (target -1), nor the last
    // row down (target equal to the count).
    if (row < 0 || target < 0 || target >= list->count())
        return;
    // The move is of the buttons the list shows, laid onto the bar as it is now: one
    // the sync added or removed meanwhile stays added or removed.
    QJsonArray shown;
    for (int i = 0; i < list->count(); ++i)
        shown.append(list->item(i)->data(Qt::UserRole).toString());
    // Swaps two neighbours: with [a, b, c], row 2 and delta -1, the target is 1 and the result is
    // [a, c, b].
    QJsonArray moved = shown;
    moved.replace(row, shown.at(target));
    moved.replace(target, shown.at(row));
    CommandLibrary library{&window.config};
    // Read from the library and not from the list, which may be older.
    const QJsonValue now = QJsonArray::fromStringList(library.buttons(managedBar()));
    QStringList ids;
    for (const QJsonValue &id : listWithEdits(listShape(nullptr, now), shown, moved, now).toArray())
        ids << id.toString();
    QString error;
    (void)library.setButtons(managedBar(), ids, error);
    changed();
}

// Takes the selected buttons off the bar as the library has it now. The commands themselves stay,
// since only the bar's list of ids is written.
void ButtonBarManager::removeButtons()
{
    CommandLibrary library{&window.config};
    QStringList ids = library.buttons(managedBar());
    for (const QListWidgetItem *item : list->selectedItems())
        ids.removeAll(item->data(Qt::UserRole).toString());
    QString error;
    (void)library.setButtons(managedBar(), ids, error);
    changed();
}

// Copies the selected commands and never cuts them, because a bar holds only links to them.
void ButtonBarManager::copyButtons()
{
    QStringList ids;
    for (const QListWidgetItem *item : list->selectedItems())
        ids.append(item->data(Qt::UserRole).toString());
    if (!ids.isEmpty())
        controller.commandCopy(false, ids);
}

void ButtonBarManager::copyBarCommands()
{
    // Takes the ids from the library, so the selection in the list plays no part.
    const QStringList ids = CommandLibrary{&window.config}.buttons(managedBar());
    if (!ids.isEmpty())
        controller.commandCopy(false, ids);
}
