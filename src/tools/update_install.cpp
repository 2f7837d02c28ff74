/*
 * Decides whether a release can be installed on this copy and, if so, hands it to an
 * UpdatePackageJob. A refusal reaches the callback, with its reason, before install() returns, so
 * callers must be ready for an answer during the call.
 */
#include "tools/update_package.h"
#include "tools/update_release.h"

#include <QHostAddress>
#include <QUrl>

namespace {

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

}  // namespace

namespace Update {

void install(QObject *context, const Release &release, std::function<void(bool, const QString &)> callback,
             std::function<void()> handedOver)
{
    const QString key = QStringLiteral("linux-deb");
    if (installKind() != InstallKind::Debian || release.downloads.value(key).isEmpty()) {
        callback(false, QStringLiteral("The new version has no package for this kind of installation."));
        return;
    }
    const QUrl address(release.downloads.value(key));
    // Decoded before the tests, so that "%5C" is seen as a backslash. An address ending in a slash
    // has an empty name and is refused.
    const QString fileName = address.fileName(QUrl::FullyDecoded);
    if (fileName.isEmpty() || fileName == QLatin1String("..") || fileName == QLatin1String(".")
        || fileName.contains(QLatin1Char('\\')) || fileName.contains(QLatin1Char(':'))) {
        callback(false, QStringLiteral("Bad download address."));
        return;
    }
    if (!trustedAddress(address)) {
        callback(false, QStringLiteral("The package address does not use https, so it is not downloaded."));
        return;
    }
    // Only the presence of a signature is tested here; its text goes to the job inside release,
    // together with the key.
    if (release.signature.value(key).trimmed().isEmpty()) {
        callback(false, QStringLiteral("The update information names no signature for the package, so it is not installed."));
        return;
    }
    const QByteArray publicKey = releaseKey();
    if (publicKey.isEmpty()) {
        callback(false, QStringLiteral("This copy was built without a release key, so it cannot tell a genuine package "
                                       "from a forged one and installs none. Download the new version from its page."));
        return;
    }
    auto *job = new UpdatePackageJob(context, release, key, fileName, publicKey, std::move(callback),
                                     std::move(handedOver));
    job->start();
}

}  // namespace Update
