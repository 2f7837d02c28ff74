/*
 * Asks for a password and locks or unlocks sessions with it. For the current tab one action does
 * both: the lock state picks the prompt and later the call that receives the answer. For tabs
 * selected in the active-sessions list it locks. Both note their targets before asking and check
 * what is still there once the answer arrives.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "session/session.h"

#include <QPointer>
#include <QSet>
#include <QTreeWidget>

void MainWindow::lockCurrent()
{
    SessionPage *page = current();
    if (!page)
        return;
    const bool locked = page->isLocked();
    askText(page, locked ? QStringLiteral("Unlock session") : QStringLiteral("Lock session"),
            locked ? QStringLiteral("Unlock password") : QStringLiteral("Choose an unlock password"),
            QLineEdit::Password, QString(), [tab = QPointer<SessionPage>(page), locked](const QString &password) {
                // Acts on the lock as it is at the answer: a script may have changed it.
                if (!tab || tab->isLocked() != locked)
                    return;
                if (locked) {
                    if (!tab->unlock(password))
                        showNotice(tab, QMessageBox::Warning, QStringLiteral("Unlock failed"),
                                   QStringLiteral("Incorrect password."));
                    return;
                }
                // An empty answer leaves the session unlocked.
                if (!password.isEmpty())
                    tab->lock(password);
            });
}

// One password locks every selected tab of the active-sessions list that is still open.
void MainWindow::lockSelected()
{
    // Holds ids instead of items or page pointers, since rows and tabs can go away before the
    // password is given.
    QSet<QString> ids;
    for (QTreeWidgetItem *item : activeTree->selectedItems())
        ids.insert(item->data(0, Qt::UserRole).toString());
    askText(this, QStringLiteral("Lock sessions"), QStringLiteral("Unlock password"), QLineEdit::Password, QString(),
            [this, ids](const QString &password) {
                if (password.isEmpty())
                    return;
                for (SessionPage *page : sessions()) {
                    if (ids.contains(page->tabId))
                        page->lock(password);
                }
            });
}
