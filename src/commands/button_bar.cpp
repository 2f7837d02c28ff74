/*
 * Fills the window's button bar from the command library and carries out what is chosen on it. A
 * rebuild clears the toolbar, asks the library which bar is in force for the current tab, then
 * adds the selector, the buttons and the two closing actions. A choice in the selector goes into
 * the tab's profile or the global setting, is saved, and leads to another rebuild. The slots hold
 * the controller and the window, not the ButtonBar, which may be a temporary.
 */
#include "commands/button_bar.h"

#include "app/commands.h"
#include "app/json_text.h"
#include "commands/commands_controller.h"
#include "session/session.h"
#include "window/window.h"

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QJsonArray>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

void ButtonBar::rebuild()
{
    QToolBar *bar = window.buttonBar;
    // Items of the old build may still be delivering the signal that led here.
    for (QAction *old : bar->actions()) {
        // Taking the action off the bar at once keeps it from standing beside its replacement
        // until the deferred delete runs.
        bar->removeAction(old);
        old->deleteLater();
    }
    for (QObject *child : bar->children()) {
        if (child->objectName() == QLatin1String("buttonBarSelector")) {
            // The old selector lives until the event loop deletes it; without its name, a lookup
            // by name finds only the new one.
            child->setObjectName(QString());
            child->deleteLater();
        }
    }

    const CommandLibrary library{&window.config};
    const SessionPage *page = window.current();
    const QString inForce = library.activeBar(page ? page->profile : QJsonObject());
    bar->setProperty("barId", inForce);
    // With no tab open the selector gets a null record and so offers no "Use global bar".
    addSelector(page ? &page->profile : nullptr, inForce);

    for (const QString &id : library.buttons(inForce))
        addButton(library.command(id));

    QAction *add = bar->addAction(QStringLiteral("+ Add button"));
    // With "none" in force there is no bar that could take a new button.
    add->setEnabled(inForce != QLatin1String("none"));
    QObject::connect(add, &QAction::triggered, &window,
                     [owner = &controller, inForce] { owner->editCommand(false, QString(), inForce); });
    QAction *manage = bar->addAction(QStringLiteral("Manage bars…"));
    QObject::connect(manage, &QAction::triggered, &window, [owner = &controller] { owner->manageButtonBars(); });
}

void ButtonBar::addSelector(const QJsonObject *record, const QString &inForce)
{
    auto *selector = new QComboBox(window.buttonBar);
    selector->setObjectName(QStringLiteral("buttonBarSelector"));
    selector->setAccessibleName(QStringLiteral("Button bar"));
    if (record)
        selector->addItem(QStringLiteral("Use global bar"), QString());
    selector->addItem(QStringLiteral("No button bar"), QStringLiteral("none"));
    for (const QJsonValue &value : window.config.root.value("buttonBars").toArray()) {
        const QJsonObject bar = value.toObject();
        selector->addItem(jsonText(bar.value("name")), jsonText(bar.value("id")));
    }
    // With a tab, its own choice is shown and not the bar in force: a tab with an empty choice
    // shows "Use global bar" even while the global bar supplies the buttons.
    const QString shown = record ? jsonText(record->value("buttonBar")) : inForce;
    // A choice that matches no item, such as the id of a deleted bar, leaves the first item
    // selected.
    int index = 0;
    for (int i = 0; i < selector->count(); ++i) {
        if (selector->itemData(i).toString() == shown) {
            index = i;
            break;
        }
    }
    selector->setCurrentIndex(index);
    window.buttonBar->addWidget(selector);
    QObject::connect(selector, &QComboBox::activated, &window,
                     [owner = &controller, shell = &window, selector](int chosen) {
        ButtonBar(*owner, *shell).choose(selector->itemData(chosen).toString());
    });
}

void ButtonBar::addButton(const QJsonObject &command)
{
    QPixmap swatch(14, 14);
    swatch.fill(QColor::fromString(jsonText(command.value("color")).isEmpty()
                                       ? QStringLiteral("#ffbf69")
                                       : jsonText(command.value("color"))));
    QAction *button = window.buttonBar->addAction(QIcon(swatch), jsonText(command.value("label")));
    button->setData(jsonText(command.value("id")));
    button->setToolTip(jsonText(command.value("description")));
    // The command is captured as it is now, so an edit reaches the button only through a rebuild;
    // the tab is looked up at the click.
    QObject::connect(button, &QAction::triggered, &window, [owner = &controller, shell = &window, command] {
        owner->executeAction(shell->current(), jsonText(command.value("type")), jsonText(command.value("value")),
                             jsonText(command.value("arguments")));
    });
}

void ButtonBar::choose(const QString &value)
{
    QPointer<SessionPage> page = window.current();
    const bool forTab = page;
    // The rebuild at the end replaces the selector whose signal is running now.
    QTimer::singleShot(0, &window, [owner = &controller, shell = &window, page, forTab, value] {
        if (forTab && page) {
            QJsonObject record = page->profile;
            record.insert("buttonBar", value);
            page->apply(record);
            // Only a session already in the configuration is written back; in other tabs the
            // choice lives in the running profile alone.
            if (!shell->config.session(jsonText(record.value("id"))).isEmpty())
                (void)shell->config.putSession(record);
        } else {
            shell->config.setGlobalButtonBar(value);
        }
        // The rebuild reads the choice back from the profile and the configuration, so it has to
        // come after both are set.
        shell->save(false);
        owner->rebuildButtonBar();
    });
}
