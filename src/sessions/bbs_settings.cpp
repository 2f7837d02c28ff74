/*
 * Applies the BBS preset to saved sessions and to the tabs open on them. Targets come from the
 * caller or the tree selection, are sorted by protocol into those that take the preset and those
 * skipped, and are confirmed in a question box if asked for. The work then runs on ids, not
 * records, since the store may change before the answer. A tab without a stored session bypasses
 * this path and is changed directly.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "sessions/bbs_preset.h"
#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"

#include <QMessageBox>
#include <QStatusBar>
#include <QTreeWidget>

namespace {

bool bbsTakesPreset(const Config &config, const QJsonObject &stored)
{
    // The protocol is read from the effective record, not the stored one; anything but these two
    // names passes, an empty text included.
    const QString protocol = config.effective(stored).value("protocol").toString();
    return protocol != QLatin1String("Local Shell") && protocol != QLatin1String("SFTP");
}

// The selected sessions, then every session below a selected folder, in stored
// order; "Lab" takes "Lab/x" but not "Labs".
QStringList bbsSelectedIds(const Config &config, const QTreeWidget *tree)
{
    QStringList ids;
    QStringList folders;
    for (const QTreeWidgetItem *item : tree->selectedItems()) {
        const QString key = treeItemKey(item);
        if (key.startsWith(treeFolderPrefix))
            folders << key.mid(treeFolderPrefix.size());
        else if (!key.isEmpty())
            ids << key;
    }
    for (const QJsonValue &value : config.sessions()) {
        const QJsonObject stored = value.toObject();
        const QString folder = stored.value("folder").toString();
        for (const QString &path : std::as_const(folders)) {
            if (treeInFolder(folder, path))
                ids << stored.value("id").toString();
        }
    }
    // A session selected itself and also through its folder, or through two nested folders, was
    // added more than once; its first place is kept.
    ids.removeDuplicates();
    return ids;
}

QString bbsQuestion(const QStringList &targets, const QStringList &skipped)
{
    QString text = QStringLiteral("Apply BBS settings to %1 session(s)?\n\n").arg(targets.size());
    // With 15 targets, 12 names are listed and then "… and 3 more"; the skipped names are not
    // shortened.
    text += targets.mid(0, 12).join(QLatin1Char('\n'));
    if (targets.size() > 12)
        text += QStringLiteral("\n… and %1 more").arg(targets.size() - 12);
    text += QStringLiteral("\n\nThis sets the CP437 character set, ANSI-BBS emulation, terminal type ansi-bbs, the "
                           "built-in VGA font, 80×25 with the font scaled to the window, light grey on black, and "
                           "BBS keys (Backspace 0x08, Delete 0x7F). Other settings are kept. Open tabs change at "
                           "once; the server sees the new terminal type when you reconnect.");
    if (!skipped.isEmpty())
        text += QStringLiteral("\n\nSkipped (local shell or SFTP): ") + skipped.join(QStringLiteral(", "));
    return text;
}

} // namespace

// Empty ids mean the tree selection. Without confirm the result is the number of sessions stored;
// with a question it is 0 whatever the answer, which arrives through the callback.
int SessionManager::applyBbsSettings(const QStringList &ids, bool confirm)
{
    Config &config = window.config;
    const QString title = QStringLiteral("Apply BBS settings");
    const QStringList chosen = ids.isEmpty() ? bbsSelectedIds(config, window.sessionTree) : ids;
    QStringList targetIds;
    QStringList targets;
    QStringList skipped;
    for (const QString &id : chosen) {
        const QJsonObject stored = config.session(id);
        if (stored.isEmpty())
            continue;
        const QString name = stored.value("name").toString();
        if (bbsTakesPreset(config, stored)) {
            targetIds << id;
            targets << name;
        } else {
            skipped << name;
        }
    }
    // The skipped list tells the reasons apart: empty when nothing was chosen or no id is stored,
    // filled when the protocol ruled sessions out.
    if (targets.isEmpty()) {
        showNotice(&window, QMessageBox::Information, title,
                   skipped.isEmpty() ? QStringLiteral("Select one or more saved sessions or folders first.")
                                     : QStringLiteral("BBS settings do not apply to local shell or SFTP sessions."));
        return 0;
    }
    if (!confirm)
        return applyBbsPreset(targetIds);
    // The ids are captured by value, as the local list is gone once this call returns.
    QMessageBox *question = askQuestion(&window, title, bbsQuestion(targets, skipped),
                                        QMessageBox::Yes | QMessageBox::No,
                                        [this, targetIds](QMessageBox::StandardButton answer) {
                                            if (answer == QMessageBox::Yes)
                                                applyBbsPreset(targetIds);
                                        });
    question->setDefaultButton(QMessageBox::Yes);
    return 0;
}

int SessionManager::applyBbsPreset(const QStringList &targetIds)
{
    Config &config = window.config;
    int count = 0;
    for (const QString &id : targetIds) {
        // Found again: a session removed while the question waited stays removed.
        const QJsonObject stored = config.session(id);
        if (stored.isEmpty())
            continue;
        // Only records the store accepted count, so the reported number can be below the number of
        // targets.
        if (config.putSession(bbsWithPreset(stored)))
            ++count;
        // A refused store (say, a clashing name) still changes the open tabs:
        // the user asked for the look, and the tabs do not depend on the store.
        for (SessionPage *page : window.sessions()) {
            // The preset goes over the tab's own profile, not the stored record, so other settings
            // that differ in the tab survive.
            if (page->profile.value("id").toString() == id)
                page->apply(bbsWithPreset(page->profile));
        }
    }
    saveAndRefresh();
    window.statusBar()->showMessage(QStringLiteral("BBS settings applied to %1 session(s).").arg(count), 8000);
    return count;
}

// A stored session goes through the question and changes every tab with its id; otherwise this tab
// alone changes, unasked, and nothing is put in the store.
void SessionManager::applyBbsSettingsToTab()
{
    SessionPage *page = window.current();
    if (!page)
        return;
    const QString id = page->profile.value("id").toString();
    if (!window.config.session(id).isEmpty()) {
        applyBbsSettings({id}, true);
        return;
    }
    page->apply(bbsWithPreset(page->profile));
    window.statusBar()->showMessage(QStringLiteral("BBS settings applied to this tab."), 6000);
}
