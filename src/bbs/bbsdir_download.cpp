#include "bbs/bbsdir_dialog.h"

#include "app/download_limit.h"
#include "app/save_file.h"
#include "bbs/bbsdir_worker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>

namespace {

constexpr qint64 sizeLimit = 8388608;
// Set on a reply that we abort for its size: Qt reports that abort and its own
// transfer timeout with the same cancellation error.
const char *const tooLargeMark = "corvasoTooLarge";

QNetworkAccessManager *network()
{
    static QNetworkAccessManager *shared = new QNetworkAccessManager(QCoreApplication::instance());
    return shared;
}

QNetworkRequest listRequest(const QJsonObject &list, bool cached, int timeoutMs)
{
    QNetworkRequest request(QUrl(list.value("url").toString(), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("CorvasoTerminal/" CORVASO_VERSION));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    const QString etag = list.value("etag").toString();
    const QString lastModified = list.value("lastModified").toString();
    if (cached && !etag.isEmpty())
        request.setRawHeader("If-None-Match", etag.toLatin1());
    if (cached && !lastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", lastModified.toLatin1());
    return request;
}

QString failureReason(const QNetworkReply *reply, int limitMs)
{
    if (reply->property(tooLargeMark).toBool())
        return QStringLiteral("larger than 8 MB");
    if (downloadOverTotalLimit(reply))
        return reply->url().host() + QStringLiteral(" did not send the whole list within ") + downloadLimitText(limitMs);
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return QStringLiteral("timed out");
    return reply->errorString();
}

} // namespace

void BbsDirectoryDialog::updateLists()
{
    if (pending != 0 || loading)
        return;
    updateLines.clear();
    status.clear();
    if (directory.lists.isEmpty()) {
        status = QStringLiteral("There are no lists to update. Press Lists… to add one.");
        statusLabel->setText(status);
        return;
    }
    updateButton->setEnabled(false);
    statusLabel->setText(QStringLiteral("Downloading…"));
    pending = int(directory.lists.size());
    for (const QJsonValue &value : std::as_const(directory.lists)) {
        const QJsonObject list = value.toObject();
        const QString name = list.value("name").toString();
        const bool cached = QFileInfo::exists(directory.cachePath(name));
        QNetworkReply *reply = network()->get(listRequest(list, cached, downloadTimeoutMs));
        // The body is taken as it comes: one copy of a whole list when it has
        // arrived would stop the window for as long.
        const auto body = std::make_shared<QByteArray>();
        // Qt reports progress at most every 100 ms, in which a fast host can send
        // far more than the limit, so the bytes waiting are counted as they come too.
        const auto limit = [reply, body](qint64 received) {
            if (qMax(received, body->size() + reply->bytesAvailable()) > sizeLimit
                && !reply->property(tooLargeMark).toBool()) {
                reply->setProperty(tooLargeMark, true);
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [limit](qint64 received) { limit(received); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [limit, reply, body] {
            limit(0);
            if (reply->property(tooLargeMark).toBool())
                return;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (body->isEmpty() && length > 0 && length <= sizeLimit)
                body->reserve(length);
            *body += reply->readAll();
        });
        downloadSetTotalLimit(reply, downloadLimitMs);
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, name, body] {
            *body += reply->readAll();
            listDownloaded(reply, name, *body);
        });
    }
}

int BbsDirectoryDialog::listIndex(const QString &name) const
{
    int index = -1;
    for (qsizetype i = 0; i < directory.lists.size(); ++i) {
        if (directory.lists.at(i).toObject().value("name") == QJsonValue(name))
            index = int(i);
    }
    return index;
}

void BbsDirectoryDialog::listDownloaded(QNetworkReply *reply, const QString &name, const QByteArray &body)
{
    reply->deleteLater();
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (listIndex(name) < 0) {
        finishOne(name + QStringLiteral(": skipped."));
        return;
    }
    if (code == 304) {
        merges.append(Downloaded{name, true, {}, {}, {}});
        startMerge();
        return;
    }
    // A body that arrived whole before any check saw it is refused here.
    if (body.size() > sizeLimit)
        reply->setProperty(tooLargeMark, true);
    if (reply->property(tooLargeMark).toBool() || downloadOverTotalLimit(reply)
        || reply->error() != QNetworkReply::NoError || code != 200) {
        finishOne(name + QStringLiteral(": download failed (") + failureReason(reply, downloadLimitMs)
                  + QStringLiteral("); the old list was kept."));
        return;
    }
    merges.append(Downloaded{name, false, body, reply->rawHeader("ETag"), reply->rawHeader("Last-Modified")});
    startMerge();
}

// Downloads are merged one after another on the worker, each over the entries
// the one before left; a new download is kept in the list's cache file there too.
void BbsDirectoryDialog::startMerge()
{
    if (merging || merges.isEmpty())
        return;
    merging = true;
    const Downloaded &list = merges.first();
    const BbsEntries from = directory.entries;
    worker->run([this, from, lists = directory.lists, dir = directory.dir, name = list.name, body = list.body,
                 unchanged = list.unchanged, cachePath = directory.cachePath(list.name)]() -> std::function<void()> {
        BbsDirectory copy(dir);
        copy.lists = lists;
        copy.entries = from;
        QString summary;
        bool cached = false;
        if (unchanged) {
            QFile cache(cachePath);
            if (cache.open(QIODevice::ReadOnly))
                (void)copy.merge(name, cache.readAll());
        } else {
            summary = copy.merge(name, body);
            QSaveFile cache(cachePath);
            cached = QDir().mkpath(QFileInfo(cachePath).absolutePath()) && saveFileWrite(cache, body);
        }
        return [this, from, result = copy.entries, summary, cached] { merged(from, result, summary, cached); };
    });
}

void BbsDirectoryDialog::merged(const BbsEntries &from, const BbsEntries &result, const QString &summary, bool cached)
{
    merging = false;
    // Entries changed meanwhile (a connection, an edit): merge again over them,
    // rather than put back what the user just did.
    if (directory.entries != from) {
        startMerge();
        return;
    }
    const Downloaded list = merges.takeFirst();
    const int index = listIndex(list.name);
    if (index < 0) {
        finishOne(list.name + QStringLiteral(": skipped."));
    } else {
        directory.entries = result;
        if (list.unchanged) {
            finishOne(list.name + QStringLiteral(": not changed since the last update."));
        } else {
            storeList(index, list, cached);
            finishOne(summary);
        }
    }
    startMerge();
}

void BbsDirectoryDialog::storeList(int index, const Downloaded &downloaded, bool cached)
{
    QJsonObject list = directory.lists.at(index).toObject();
    if (cached) {
        list.insert("etag", QString::fromLatin1(downloaded.etag));
        list.insert("lastModified", QString::fromLatin1(downloaded.lastModified));
    } else {
        // Validators of a copy that is not on disk would earn a 304 with nothing to merge.
        list.remove("etag");
        list.remove("lastModified");
    }
    list.insert("updated", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    directory.lists.replace(index, list);
}

void BbsDirectoryDialog::finishOne(const QString &line)
{
    updateLines.append(line);
    if (pending > 1) {
        --pending;
        return;
    }
    // The last download: the directory is written, and the table's rows made, on
    // the worker; the update counts as running until the directory is on disk.
    BbsDirectory::PendingSave save = directory.prepareSave();
    worker->run([this, save, filter = search->text().trimmed()]() mutable -> std::function<void()> {
        const bool saved = BbsDirectory::writeSave(save);
        BbsDirectory shown(save.dir);
        shown.lists = save.lists;
        shown.entries = save.entries;
        return [this, error = saved ? QString() : save.error, lists = save.lists, entries = save.entries,
                rows = BbsTableModel::makeRows(shown, true, filter)] { finishUpdate(error, lists, entries, rows); };
    }, BbsWorker::OnClose::Finish);
}

void BbsDirectoryDialog::finishUpdate(const QString &saveError, const QJsonArray &savedLists,
                                      const BbsEntries &savedEntries, std::shared_ptr<const BbsTableModel::Rows> rows)
{
    pending = 0;
    if (!saveError.isEmpty()) {
        directory.error = saveError;
        updateLines.append(QStringLiteral("Could not save the directory: ") + saveError);
    }
    status = updateLines.join(QLatin1Char('\n'));
    statusLabel->setText(status);
    updateButton->setEnabled(true);
    // Rows made from the directory as it was saved still fit unless it changed since.
    if (directory.lists == savedLists && directory.entries == savedEntries)
        showRows(std::move(rows));
    else
        refresh();
}
