#include "api/api_ops.h"

#include "api/api_fields.h"
#include "bbs/bbsdir_dialog.h"
#include "window/window.h"

#include <QImage>
#include <QJsonArray>
#include <QPixmap>

namespace {

QJsonObject directoryState(BbsDirectoryDialog &dialog, const QJsonObject &request)
{
    const QString save = apiText(request, QStringLiteral("save"));
    if (!save.isEmpty())
        (void)dialog.grab().save(save);
    QJsonArray entries;
    for (const auto &[group, entry] : dialog.directory.ordered()) {
        QJsonObject listed = entry;
        listed.insert("group", group);
        entries.append(listed);
    }
    return QJsonObject{{"entries", entries},
                       {"lists", dialog.directory.lists},
                       {"busy", dialog.pending > 0},
                       {"status", dialog.status},
                       {"visible", dialog.isVisible()}};
}

// The operations that name an entry, once its id is known.
QJsonObject entryOp(BbsDirectoryDialog &dialog, const QString &op, const QString &id, const QJsonObject &request)
{
    const QString via = apiText(request, QStringLiteral("via"));
    const QString username = apiText(request, QStringLiteral("username"));
    if (op == QLatin1String("bbsdir.connect"))
        return QJsonObject{{"ok", dialog.connectEntry(id, via, username)}};
    if (op == QLatin1String("bbsdir.save")) {
        QString message;
        const bool saved = dialog.saveAsSession(id, &message, via, username);
        return QJsonObject{{"ok", saved}, {"message", message}};
    }
    if (op == QLatin1String("bbsdir.remove"))
        return QJsonObject{{"ok", dialog.removeEntry(id)}};
    if (op == QLatin1String("bbsdir.accept")) {
        const bool accepted = dialog.directory.acceptNewer(id) && dialog.directory.save();
        dialog.refresh();
        return QJsonObject{{"ok", accepted}};
    }
    return apiError(QStringLiteral("Unknown BBS Directory request"));
}

} // namespace

QJsonObject apiBbsDirOp(MainWindow &window, const QString &op, const QJsonObject &request)
{
    // Only "bbsdir.open" opens the directory; the others find it open or say so.
    if (op == QLatin1String("bbsdir.open"))
        window.openBbsDirectory();
    auto *dialog = window.findChild<BbsDirectoryDialog *>(QStringLiteral("bbsDirectory"));
    if (!dialog)
        return apiError(QStringLiteral("The BBS Directory is not open"));
    const QJsonValue name = request.value("name");
    const QString id = name.isString() ? dialog->findByName(name.toString()) : QString();

    if (op == QLatin1String("bbsdir.open"))
        return QJsonObject{{"open", true}};
    if (op == QLatin1String("bbsdir.state"))
        return directoryState(*dialog, request);
    if (op == QLatin1String("bbsdir.update")) {
        dialog->updateLists();
        return QJsonObject{{"started", true}};
    }
    if (op == QLatin1String("bbsdir.add"))
        return QJsonObject{{"id", dialog->addEntry(request.value("entry").toObject())}};
    if (id.isEmpty())
        return apiError(QStringLiteral("No such BBS"));
    return entryOp(*dialog, op, id, request);
}
