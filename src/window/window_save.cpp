#include "window/window.h"

#include "session/session.h"
#include "session/transport.h"

#include <QMessageBox>
#include <QSplitter>
#include <QTabWidget>

QJsonObject MainWindow::workspace() const
{
    QJsonArray groups;
    for (QTabWidget *group : tabGroups()) {
        QJsonArray tabs;
        for (int i = 0; i < group->count(); ++i) {
            auto *page = dynamic_cast<SessionPage *>(group->widget(i));
            if (!page)
                continue;
            const QString id = page->profile.value("id").toString();
            const bool saved = !id.isEmpty() && !config.session(id).isEmpty();
            const bool connected = page->transport && page->transport->running && page->transport->ready;
            tabs.append(QJsonObject{{"profile", page->profile}, {"savedId", saved ? id : QString()},
                                    {"connected", connected}});
        }
        groups.append(QJsonObject{{"tabs", tabs}, {"active", group->currentIndex()},
                                  {"broadcast", group->property("broadcast").toBool()}});
    }
    QJsonArray sizes;
    for (int size : splitter->sizes())
        sizes.append(size);
    return QJsonObject{
        {"groups", groups},
        {"orientation", splitter->orientation() == Qt::Horizontal ? "horizontal" : "vertical"},
        {"sizes", sizes},
        {"geometry", QString::fromLatin1(saveGeometry().toBase64())},
    };
}

void MainWindow::save(bool force)
{
    config.root.insert("windowGeometry", QString::fromLatin1(saveGeometry().toBase64()));
    config.root.insert("windowState", QString::fromLatin1(saveState(0).toBase64()));
    config.root.insert("lastWorkspace", workspace());
    if (!force && !config.globals().value("autosave").toBool(true))
        return;
    if (!config.save())
        QMessageBox::warning(this, QStringLiteral("Save settings"), config.error);
}
