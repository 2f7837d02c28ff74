#include "window/window.h"

#include "app/startup_tabs.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QSplitter>
#include <QTabWidget>

namespace {

// Workspaces saved while tool tabs were still kept hold the key generator's tab as
// the bare program, which started again asks to write the default key. Its record
// is exactly the one the window made for it: an unsaved local shell named after the
// program it runs, without arguments. The key generator is the only tool the window
// runs in a tab.
bool keyGeneratorTab(const QJsonObject &tab)
{
    const QJsonObject profile = tab.value("profile").toObject();
    const QString program = QStringLiteral("ssh-keygen");
    return tab.value("savedId").toString().isEmpty()
        && profile.value("protocol").toString() == QLatin1String("Local Shell")
        && profile.value("name").toString() == program
        && QFileInfo(profile.value("shell").toString()).fileName() == program
        && profile.value("shellArgs").toString().isEmpty();
}

// The workspace as it is saved now: without such tabs, and without a pane (and its
// size) that held nothing else.
QJsonObject withoutToolTabs(QJsonObject workspace)
{
    const QJsonArray groups = workspace.value("groups").toArray();
    const QJsonArray sizes = workspace.value("sizes").toArray();
    QJsonArray keptGroups;
    QJsonArray keptSizes;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        QJsonObject group = groups.at(g).toObject();
        const QJsonArray tabs = group.value("tabs").toArray();
        const int active = group.value("active").toInt(0);
        QJsonArray kept;
        int keptActive = active;
        for (qsizetype i = 0; i < tabs.size(); ++i) {
            if (!keyGeneratorTab(tabs.at(i).toObject())) {
                kept.append(tabs.at(i));
            } else if (i <= active && keptActive > 0) {
                --keptActive;  // the tab before it takes its place
            }
        }
        if (kept.isEmpty() && !tabs.isEmpty())
            continue;
        if (kept.size() != tabs.size()) {
            group.insert("tabs", kept);
            group.insert("active", keptActive);
        }
        keptGroups.append(group);
        if (g < sizes.size())
            keptSizes.append(sizes.at(g));
    }
    workspace.insert("groups", keptGroups);
    if (!sizes.isEmpty())
        workspace.insert("sizes", keptSizes);
    return workspace;
}

} // namespace

void MainWindow::restoreWorkspace(const QJsonObject &saved)
{
    restoreWorkspace(saved, [saved](QJsonObject &now) {
        now = saved;
        return true;
    });
}

void MainWindow::restoreWorkspace(const QJsonObject &saved, std::function<bool(QJsonObject &)> now)
{
    const QJsonArray groups = withoutToolTabs(saved).value("groups").toArray();
    if (groups.isEmpty())
        return;

    QStringList missing;
    for (const QJsonValue &group : groups) {
        for (const QJsonValue &entry : group.toObject().value("tabs").toArray()) {
            const QJsonObject tab = entry.toObject();
            const QString savedId = tab.value("savedId").toString();
            if (!savedId.isEmpty() && config.session(savedId).isEmpty())
                missing << tab.value("profile").toObject().value("name").toString();
        }
    }
    // The workspace is read again at the answer, and the record of each tab is looked up
    // again when the tabs open.
    const auto replaceNow = [this, now] {
        QJsonObject workspace;
        if (!now(workspace))
            return;
        workspace = withoutToolTabs(workspace);
        if (!workspace.value("groups").toArray().isEmpty())
            replaceWorkspace(workspace);
    };
    const auto replace = [this, replaceNow] {
        if (sessions().isEmpty())
            replaceNow();
        else
            confirm(this, QStringLiteral("Replace the open workspace with this snapshot?"), replaceNow);
    };
    if (missing.isEmpty())
        return replace();
    QMessageBox *notice = showNotice(this, QMessageBox::Information, QStringLiteral("Missing saved sessions"),
                                     QStringLiteral("These saved profiles are missing; stored snapshot settings will "
                                                    "be used:\n")
                                         + missing.join(QLatin1Char('\n')));
    QObject::connect(notice, &QDialog::finished, this, replace);
}

void MainWindow::replaceWorkspace(const QJsonObject &workspace)
{
    const QJsonArray groups = workspace.value("groups").toArray();
    for (SessionPage *page : sessions())
        closeSession(page, true);
    collapseGroups();
    splitter->setOrientation(workspace.value("orientation").toString() == QLatin1String("vertical") ? Qt::Vertical
                                                                                                  : Qt::Horizontal);

    // The panes and their sizes come first: each tab's program then starts at the
    // size its pane keeps, not at the width of a lone pane.
    QList<QTabWidget *> targets;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        QTabWidget *target = i == 0 ? qobject_cast<QTabWidget *>(splitter->widget(0)) : newGroup(true);
        targets << (target ? target : newGroup(true));
    }
    QList<int> sizes;
    for (const QJsonValue &size : workspace.value("sizes").toArray())
        sizes << size.toInt();
    if (sizes.size() == splitter->count())
        splitter->setSizes(sizes);

    // Opening must not let one restored tab replace the one before it.
    const QJsonValue reuseTabs = config.globals().value("reuseTabs");
    config.setGlobal("reuseTabs", false);
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QJsonObject group = groups.at(i).toObject();
        QTabWidget *target = targets.at(i);
        for (const QJsonValue &entry : group.value("tabs").toArray()) {
            const QJsonObject tab = entry.toObject();
            open(workspaceTabSession(config, tab), workspaceTabConnects(tab), target);
        }
        target->setProperty("broadcast", group.value("broadcast").toBool(false));
        target->setCurrentIndex(group.value("active").toInt(0));
    }
    config.setGlobal("reuseTabs", reuseTabs);
    if (targets.size() > 1)
        activeGroup = targets.last();  // as when each pane was made after the tabs before it
    updateSessions();
}
