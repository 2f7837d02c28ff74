#include "api/api_ops.h"

#include "api/api_fields.h"
#include "api/api_request.h"
#include "bbs/bbsdir_dialog.h"
#include "window/window.h"

#include <QImage>
#include <QLocalSocket>
#include <QPointer>
#include <QJsonArray>
#include <QPixmap>
#include <QUuid>

namespace {

QJsonObject listedEntry(const BbsDirectory &directory, const BbsOrder &order, const BbsOrder::Row &row)
{
    QJsonObject listed = directory.entries.at(row.entry);
    listed.insert("group", order.labels.at(row.label));
    return listed;
}

// Appends the entries of "bbsdir.state" as the compact JSON text of their array.
void appendListing(QByteArray &text, const BbsDirectory &directory)
{
    const BbsOrder order = directory.ordered();
    text += '[';
    bbsAppendJson(text, qsizetype(order.rows.size()),
                  [&](qsizetype at) { return listedEntry(directory, order, order.rows[size_t(at)]); });
    text += ']';
}

QJsonObject directoryState(BbsDirectoryDialog &dialog, const QJsonObject &request, const QJsonValue &entries)
{
    const QString save = apiText(request, QStringLiteral("save"));
    if (!save.isEmpty())
        (void)dialog.grab().save(save);
    return QJsonObject{{"entries", entries},
                       {"lists", dialog.directory.lists},
                       {"busy", dialog.pending > 0},
                       {"status", dialog.status},
                       {"visible", dialog.isVisible()}};
}

QJsonArray listing(const BbsDirectory &directory)
{
    const BbsOrder order = directory.ordered();
    QJsonArray entries;
    for (const BbsOrder::Row &row : order.rows)
        entries.append(listedEntry(directory, order, row));
    return entries;
}

// The reply is made with a unique text standing for the entries, which the
// worker replaces by their listing, so it is byte for byte what Qt writes. The
// whole line is made there: a copy of it on the GUI thread would stop the window.
void stateLater(BbsDirectoryDialog &dialog, const QJsonObject &request,
                const std::function<void(const QByteArray &line)> &reply)
{
    const QByteArray mark = '"' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '"';
    const QJsonObject state = directoryState(dialog, request, QString::fromLatin1(mark.mid(1, mark.size() - 2)));
    const QByteArray skeleton = apiReplyLine(apiReply(state));
    const qsizetype at = skeleton.indexOf(mark);
    dialog.inBackground(
        [before = skeleton.left(at), after = skeleton.mid(at + mark.size())](const BbsDirectory &directory) {
            QByteArray line;
            line.reserve(before.size() + directory.entries.size() * 200 + after.size());
            line += before;
            appendListing(line, directory);
            line += after;
            return line;
        },
        reply);
}

QString entryId(const BbsDirectoryDialog &dialog, const QJsonObject &request)
{
    const QJsonValue name = request.value("name");
    return name.isString() ? dialog.findByName(name.toString()) : QString();
}

// The operations that name an entry, once its id is known.
QJsonObject entryOp(BbsDirectoryDialog &dialog, const QString &op, const QString &id, const QJsonObject &request)
{
    const QString via = apiText(request, QStringLiteral("via"));
    const QString username = apiText(request, QStringLiteral("username"));
    // Asked through the socket, these wait for the login choice (apiBbsDirLater);
    // here a question is closed at once, so it does nothing later.
    if (op == QLatin1String("bbsdir.connect")) {
        bool opened = false;
        if (QDialog *asked = dialog.connectEntry(id, via, username, [&opened](bool done) { opened = done; }))
            asked->reject();
        return QJsonObject{{"ok", opened}};
    }
    if (op == QLatin1String("bbsdir.save")) {
        QJsonObject result{{"ok", false}, {"message", QString()}};
        const auto saved = [&result](bool done, const QString &message) {
            result = QJsonObject{{"ok", done}, {"message", message}};
        };
        if (QDialog *asked = dialog.saveAsSession(id, via, username, saved))
            asked->reject();
        return result;
    }
    if (op == QLatin1String("bbsdir.remove"))
        return QJsonObject{{"ok", dialog.removeEntry(id)}};
    if (op == QLatin1String("bbsdir.accept")) {
        // A socket's request waits for the worker's save instead (apiBbsDirLater).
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
    const QString id = entryId(*dialog, request);

    if (op == QLatin1String("bbsdir.open"))
        return QJsonObject{{"open", true}};
    if (op == QLatin1String("bbsdir.state"))
        return directoryState(*dialog, request, listing(dialog->directory));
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

namespace {

// A connect or save replies once its login choice is answered; the question
// closes unanswered when the client goes away.
bool entryLater(BbsDirectoryDialog &dialog, const QString &op, const QJsonObject &request,
                const std::function<void(const QByteArray &line)> &reply, QLocalSocket *client)
{
    const QString id = entryId(dialog, request);
    if (id.isEmpty())
        return false;
    const QString via = apiText(request, QStringLiteral("via"));
    const QString username = apiText(request, QStringLiteral("username"));
    const auto send = [reply](const QJsonObject &result) { reply(apiReplyLine(apiReply(result))); };
    if (op == QLatin1String("bbsdir.connect")) {
        apiCloseWithClient(client, dialog.connectEntry(id, via, username, [send](bool opened) {
            send(QJsonObject{{"ok", opened}});
        }));
        return true;
    }
    if (op == QLatin1String("bbsdir.save")) {
        apiCloseWithClient(client, dialog.saveAsSession(id, via, username, [send](bool saved, const QString &text) {
            send(QJsonObject{{"ok", saved}, {"message", text}});
        }));
        return true;
    }
    return false;
}

} // namespace

bool apiBbsDirLater(MainWindow &window, const QJsonObject &request,
                    const std::function<void(const QByteArray &line)> &reply, QLocalSocket *client)
{
    const QString op = apiText(request, QStringLiteral("op"));
    if (!op.startsWith(QLatin1String("bbsdir.")) || op == QLatin1String("bbsdir.open"))
        return false;
    auto *dialog = window.findChild<BbsDirectoryDialog *>(QStringLiteral("bbsDirectory"));
    if (!dialog)
        return false;
    // A change made before the file is read would be lost with the load.
    if (dialog->isLoading()) {
        dialog->whenLoaded([&window, op, request, reply, client = QPointer<QLocalSocket>(client)] {
            if (!apiBbsDirLater(window, request, reply, client))
                reply(apiReplyLine(apiReply(apiBbsDirOp(window, op, request))));
        });
        return true;
    }
    if (op == QLatin1String("bbsdir.state")) {
        stateLater(*dialog, request, reply);
        return true;
    }
    if (entryLater(*dialog, op, request, reply, client))
        return true;
    if (op != QLatin1String("bbsdir.accept"))
        return false;
    const QString id = entryId(*dialog, request);
    // Without an id, or with nothing to accept, the answer comes at once.
    if (id.isEmpty() || !dialog->directory.acceptNewer(id))
        return false;
    dialog->refresh();
    dialog->saveLater([reply](const QString &error) {
        reply(apiReplyLine(apiReply(QJsonObject{{"ok", error.isEmpty()}})));
    });
    return true;
}
