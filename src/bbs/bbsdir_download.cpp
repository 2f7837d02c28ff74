#include "bbs/bbsdir_dialog.h"

#include "app/save_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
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

QString failureReason(const QNetworkReply *reply)
{
    if (reply->property(tooLargeMark).toBool())
        return QStringLiteral("larger than 8 MB");
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return QStringLiteral("timed out");
    return reply->errorString();
}

} // namespace

void BbsDirectoryDialog::updateLists()
{
    if (pending != 0)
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
        // Qt reports progress at most every 100 ms, in which a fast host can send
        // far more than the limit, so the bytes waiting are counted as they come too.
        const auto limit = [reply](qint64 received) {
            if (qMax(received, reply->bytesAvailable()) > sizeLimit && !reply->property(tooLargeMark).toBool()) {
                reply->setProperty(tooLargeMark, true);
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [limit](qint64 received) { limit(received); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [limit] { limit(0); });
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, name] { listDownloaded(reply, name); });
    }
}

void BbsDirectoryDialog::listDownloaded(QNetworkReply *reply, const QString &name)
{
    reply->deleteLater();
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    int index = -1;
    for (qsizetype i = 0; i < directory.lists.size(); ++i) {
        if (directory.lists.at(i).toObject().value("name") == QJsonValue(name))
            index = int(i);
    }
    if (index < 0) {
        finishOne(name + QStringLiteral(": skipped."));
        return;
    }
    if (code == 304) {
        QFile cache(directory.cachePath(name));
        if (cache.open(QIODevice::ReadOnly))
            (void)directory.merge(name, cache.readAll());
        finishOne(name + QStringLiteral(": not changed since the last update."));
        return;
    }
    // A body that arrived whole before any check saw it is refused here.
    if (reply->bytesAvailable() > sizeLimit)
        reply->setProperty(tooLargeMark, true);
    if (reply->property(tooLargeMark).toBool() || reply->error() != QNetworkReply::NoError || code != 200) {
        finishOne(name + QStringLiteral(": download failed (") + failureReason(reply)
                  + QStringLiteral("); the old list was kept."));
        return;
    }
    finishOne(storeList(index, reply, reply->readAll()));
}

QString BbsDirectoryDialog::storeList(int index, QNetworkReply *reply, const QByteArray &body)
{
    QJsonObject list = directory.lists.at(index).toObject();
    const QString name = list.value("name").toString();
    const QString summary = directory.merge(name, body);

    const QString path = directory.cachePath(name);
    QSaveFile cache(path);
    if (QDir().mkpath(QFileInfo(path).absolutePath()) && saveFileWrite(cache, body)) {
        list.insert("etag", QString::fromLatin1(reply->rawHeader("ETag")));
        list.insert("lastModified", QString::fromLatin1(reply->rawHeader("Last-Modified")));
    } else {
        // Validators of a copy that is not on disk would earn a 304 with nothing to merge.
        list.remove("etag");
        list.remove("lastModified");
    }
    list.insert("updated", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    directory.lists.replace(index, list);
    return summary;
}

void BbsDirectoryDialog::finishOne(const QString &line)
{
    updateLines.append(line);
    if (--pending > 0)
        return;
    if (!directory.save())
        updateLines.append(QStringLiteral("Could not save the directory: ") + directory.error);
    status = updateLines.join(QLatin1Char('\n'));
    statusLabel->setText(status);
    updateButton->setEnabled(true);
    refresh();
}
