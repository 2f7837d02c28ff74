/*
 * Fetches the update feed, turns its JSON into a Release and compares version numbers. check()
 * sends the request, stops a reply that grows too large or takes too long, and gives a complete
 * one to parseRelease(), whose outcome goes to the callback. The network manager, the request
 * settings and the version parser are kept outside the anonymous namespace so that the installer
 * can share them. The time limits sit in one static object that check() reads at each call.
 */
#include "tools/update_network.h"
#include "tools/update_release.h"

#include "app/download_limit.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include <memory>

#ifndef CORVASO_UPDATE_SERVER
#error "CORVASO_UPDATE_SERVER names the maker's update server; the build sets it"
#endif

namespace {

// The notes are the only long part of a feed; a server that sends more is broken or
// hostile, and everything received is held until the reply ends.
constexpr qint64 feedLimit = 1024 * 1024;

// Returned by reference, so that setLimits() can write to the one stored copy; limits() hands out
// a copy.
UpdateLimits &currentLimits()
{
    static UpdateLimits limits;
    return limits;
}

// A value that is not an object adds nothing. An entry that is not a string is stored as an empty
// one, which install() treats like a missing entry.
void readMap(const QJsonValue &value, QMap<QString, QString> &map)
{
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toString());
}

}  // namespace

// The application owns the manager, so one must exist before the first call. When it is destroyed
// the QPointer turns null, and a later call makes a new manager instead of using a dead one.
QNetworkAccessManager *updateNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

QNetworkRequest updateRequest(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("CorvasoTerminal/%1").arg(Update::currentVersion()));
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This limits silence, not the whole transfer: a server that keeps sending a little resets the
    // 30 seconds, which is why check() sets a total limit too.
    request.setTransferTimeout(30000);
    return request;
}

qint64 updateDeclaredLength(QNetworkReply *reply)
{
    return reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
}

// Reads the leading numbers and stops at the first piece that is not one, or that overflows 32
// bits. "v1.2.0-rc1" splits into 1, 2, 0 and rc1 and gives 1, 2, 0; a text that starts with a word
// gives an empty list.
QList<qint32> updateVersionParts(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('v')) || trimmed.startsWith(QLatin1Char('V')))
        trimmed.remove(0, 1);
    static const QRegularExpression separators(QStringLiteral("[.+-]"));
    QList<qint32> parts;
    for (const QString &piece : trimmed.split(separators)) {
        bool ok = false;
        const qint32 number = piece.toInt(&ok, 10);
        if (!ok)
            break;
        parts << number;
    }
    return parts;
}

namespace Update {

QString currentVersion()
{
    return QStringLiteral(CORVASO_VERSION);
}

QString feedUrl()
{
    // An unset variable and an empty one both mean the built-in address.
    const QString configured = qEnvironmentVariable("CORVASO_UPDATE_URL");
    return configured.isEmpty() ? QStringLiteral(CORVASO_UPDATE_SERVER "/corvaso-terminal/latest.json") : configured;
}

QString pageUrl()
{
    return QStringLiteral(CORVASO_UPDATE_SERVER "/corvaso-terminal/");
}

// Both signs are needed: a copy run from another folder counts as Manual even where the package is
// installed.
InstallKind installKind()
{
    return QCoreApplication::applicationFilePath() == QLatin1String("/usr/bin/corvaso-terminal")
            && QFile::exists(QStringLiteral("/var/lib/dpkg/info/corvaso-terminal.list"))
        ? InstallKind::Debian
        : InstallKind::Manual;
}

UpdateLimits limits()
{
    return currentLimits();
}

void setLimits(const UpdateLimits &limits)
{
    currentLimits() = limits;
}

// The callback runs when the reply finishes, and not at all if context is destroyed first.
void check(QObject *context, std::function<void(bool, const Release &, const QString &)> callback)
{
    QNetworkReply *reply = updateNetwork()->get(updateRequest(feedUrl()));
    // Read once, so that the error message names the limit this request ran under even if
    // setLimits() is called meanwhile.
    const int limitMs = limits().feedMs;
    downloadSetTotalLimit(reply, limitMs);
    auto tooLarge = std::make_shared<bool>(false);
    const auto limit = [reply, tooLarge] {
        // The declared length stops a large reply as soon as its headers arrive; the count of
        // received bytes catches a server that declares none or too little. Exactly 1048576 bytes
        // pass, one more does not.
        if (!*tooLarge && (updateDeclaredLength(reply) > feedLimit || reply->bytesAvailable() > feedLimit)) {
            *tooLarge = true;
            // abort() emits finished before it returns, so the flag has to be set already for the
            // handler below to give the right reason.
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, limit);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, limit);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, tooLarge, limitMs, callback = std::move(callback)] {
        reply->deleteLater();
        // A stopped reply also carries a network error, so the two limits are tested before the
        // general error.
        if (*tooLarge) {
            callback(false, Release(), QStringLiteral("The update information is larger than 1 MiB, so it was not read."));
            return;
        }
        if (downloadOverTotalLimit(reply)) {
            callback(false, Release(),
                     QStringLiteral("%1 did not send the update information within %2, so it was not read.")
                         .arg(reply->url().host(), downloadLimitText(limitMs)));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            callback(false, Release(),
                     QStringLiteral("Could not reach the Corvaso Terminal website: ") + reply->errorString());
            return;
        }
        Release release;
        QString error;
        const bool ok = parseRelease(reply->readAll(), release, error);
        callback(ok, release, error);
    });
    // A context destroyed first leaves the reply to end on its own.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// Only the version is required. Other fields may be absent and stay empty, and release is
// untouched on failure.
bool parseRelease(const QByteArray &bytes, Release &release, QString &error)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject feed = document.object();
    if (!document.isObject() || feed.value(QLatin1String("version")).toString().isEmpty()) {
        error = QStringLiteral("The update information could not be read.");
        return false;
    }
    release.version = feed.value(QLatin1String("version")).toString();
    release.released = feed.value(QLatin1String("released")).toString();
    release.page = feed.value(QLatin1String("page")).toString();
    release.notes = feed.value(QLatin1String("notes")).toString();
    readMap(feed.value(QLatin1String("downloads")), release.downloads);
    readMap(feed.value(QLatin1String("sha256")), release.sha256);
    readMap(feed.value(QLatin1String("signature")), release.signature);
    return true;
}

// Compares number by number, with missing parts as 0: 1.10 is newer than 1.9 because 10 > 9, while
// 1.2 and 1.2.0 are equal and give false.
bool isNewer(const QString &candidate, const QString &current)
{
    const QList<qint32> a = updateVersionParts(candidate);
    const QList<qint32> b = updateVersionParts(current);
    for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i) {
        const qint32 left = a.value(i, 0);
        const qint32 right = b.value(i, 0);
        if (left != right)
            return left > right;
    }
    return false;
}

}  // namespace Update
