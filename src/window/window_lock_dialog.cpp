#include "window/window.h"

#include "session/session.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QSet>
#include <QTreeWidget>

namespace {

// A hidden-input prompt; false on cancel.
bool askPassword(QWidget *parent, const QString &title, const QString &label, QString &password)
{
    bool ok = false;
    password = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &ok);
    return ok;
}

} // namespace

void MainWindow::lockCurrent()
{
    QPointer<SessionPage> page = current();
    if (!page)
        return;
    const bool locked = page->isLocked();
    QString password;
    if (!askPassword(this, locked ? QStringLiteral("Unlock session") : QStringLiteral("Lock session"),
                     locked ? QStringLiteral("Unlock password") : QStringLiteral("Choose an unlock password"),
                     password)
        || !page)
        return;
    if (locked) {
        if (!page->unlock(password))
            QMessageBox::warning(this, QStringLiteral("Unlock failed"), QStringLiteral("Incorrect password."));
        return;
    }
    if (!password.isEmpty())
        page->lock(password);
}

// One password locks every selected tab of the active-sessions list.
void MainWindow::lockSelected()
{
    QString password;
    if (!askPassword(this, QStringLiteral("Lock sessions"), QStringLiteral("Unlock password"), password)
        || password.isEmpty())
        return;
    QSet<QString> ids;
    for (QTreeWidgetItem *item : activeTree->selectedItems())
        ids.insert(item->data(0, Qt::UserRole).toString());
    for (SessionPage *page : sessions()) {
        if (ids.contains(page->tabId))
            page->lock(password);
    }
}
