#include "tools/update_network.h"
#include "tools/update_release.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace {

using Done = std::function<void(bool, const QString &)>;

// Root installs what arrives here, so the package must come over TLS; plain http is
// only for a server on this machine (the tests' own).
bool trustedAddress(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// The cache folder is the user's own; without one, a folder only this user can
// enter, so nobody can plant a link where the package is about to be written.
QString downloadFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty()) {
        QDir().mkpath(cache + QStringLiteral("/updates"));
        return cache + QStringLiteral("/updates");
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/corvaso-terminal-updates-XXXXXX"));
    folder.setAutoRemove(false);
    return folder.isValid() ? folder.path() : QString();
}

// The Version field of a Debian package, from dpkg-deb; empty when it cannot be read.
QString packageVersion(const QString &path)
{
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), path, QStringLiteral("Version")});
    if (!dpkg.waitForFinished(30000) || dpkg.exitStatus() != QProcess::NormalExit || dpkg.exitCode() != 0) {
        dpkg.kill();
        dpkg.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(dpkg.readAllStandardOutput()).trimmed();
}

void runInstaller(const QString &target, const Done &callback)
{
    auto *process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, [process, callback](int code, QProcess::ExitStatus) {
        process->deleteLater();
        if (code == 0)
            callback(true, QStringLiteral("Installed."));
        else if (code == 126)
            callback(false, QStringLiteral("Installing was cancelled (no administrator password given)."));
        else if (code == 127)
            // pkexec's own code for a refused authorisation or a program it could not run.
            callback(false, QStringLiteral("pkexec could not run apt-get as administrator (exit status 127)."));
        else
            callback(false, QStringLiteral("apt-get could not install the package (exit status %1).").arg(code));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, callback](QProcess::ProcessError) {
        process->deleteLater();
        callback(false, QStringLiteral("Could not run pkexec: ") + process->errorString());
    });
    process->start(QStringLiteral("pkexec"), {QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"), target});
}

void finishDownload(QNetworkReply *reply, const Release &release, const QString &key, const QString &fileName,
                    const Done &callback)
{
    if (reply->error() != QNetworkReply::NoError) {
        callback(false, QStringLiteral("The download failed: ") + reply->errorString());
        return;
    }
    const QByteArray body = reply->readAll();
    const QString expected = release.sha256.value(key).trimmed().toLower();
    if (QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()) != expected) {
        callback(false, QStringLiteral("The download is damaged (checksum does not match). Try again later."));
        return;
    }
    const QString folder = downloadFolder();
    const QString target = folder + QLatin1Char('/') + fileName;
    QFile file(target);
    if (folder.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(body) < body.size()) {
        callback(false, QStringLiteral("Could not save ") + target);
        return;
    }
    file.close();
    const QString version = packageVersion(target);
    if (version != release.version) {
        callback(false, QStringLiteral("The downloaded package is version %1, not the %2 on offer; it was not installed.")
                            .arg(version.isEmpty() ? QStringLiteral("unknown") : version, release.version));
        return;
    }
    runInstaller(target, callback);
}

}  // namespace

namespace Update {

void install(QObject *context, const Release &release, std::function<void(bool, const QString &)> callback)
{
    if (installKind() != InstallKind::Debian || release.downloads.value(QStringLiteral("linux-deb")).isEmpty()) {
        callback(false, QStringLiteral("The new version has no package for this kind of installation."));
        return;
    }
    const QString key = QStringLiteral("linux-deb");
    const QUrl address(release.downloads.value(key));
    const QString fileName = address.fileName(QUrl::FullyDecoded);
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('\\')) || fileName.contains(QLatin1Char(':'))) {
        callback(false, QStringLiteral("Bad download address."));
        return;
    }
    if (!trustedAddress(address)) {
        callback(false, QStringLiteral("The package address does not use https, so it is not downloaded."));
        return;
    }
    if (release.sha256.value(key).trimmed().isEmpty()) {
        callback(false, QStringLiteral("The update information gives no checksum for the package, so it is not installed."));
        return;
    }
    QNetworkRequest request = updateRequest(address.toString());
    QNetworkReply *reply = updateNetwork()->get(request);
    reply->setReadBufferSize(0);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, release, key, fileName, callback] {
        finishDownload(reply, release, key, fileName, callback);
    });
}

}  // namespace Update
