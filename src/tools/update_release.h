#pragma once

#include <QMap>
#include <QString>

#include <functional>

class QObject;

// One published version as the release feed describes it.
struct Release {
    QString version;
    QString released;
    QString page;
    QString notes;
    QMap<QString, QString> downloads;  // package address by install-kind key
    QMap<QString, QString> sha256;     // expected SHA-256, hexadecimal, by the same keys
    QMap<QString, QString> signature;  // address of the package's detached signature, by the same keys
};

enum class InstallKind { Debian, Manual };

// The release feed, the version comparison and the installer. GUI thread only.
namespace Update {

QString currentVersion();
QString feedUrl();
QString pageUrl();
InstallKind installKind();

// Fetches the feed; `callback` runs once on the GUI thread unless `context` is gone.
void check(QObject *context, std::function<void(bool ok, const Release &release, const QString &error)> callback);
[[nodiscard]] bool parseRelease(const QByteArray &bytes, Release &release, QString &error);
bool isNewer(const QString &candidate, const QString &current);

// Downloads the package of this copy's kind, checks that it is signed with the release
// key, is this program and is newer, and installs it through pkexec.
void install(QObject *context, const Release &release, std::function<void(bool ok, const QString &message)> callback);

// The Ed25519 public key (PEM) packages must be signed with: the build's, unless this
// process replaced it (the tests sign with a key of their own). Empty: none.
QByteArray releaseKey();
void setReleaseKey(const QByteArray &publicKeyPem);

}  // namespace Update
