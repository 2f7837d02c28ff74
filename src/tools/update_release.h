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

// How long each download may take in all, however steadily its host sends; a silent
// host is given up sooner, after 30 s without data.
struct UpdateLimits {
    int feedMs = 60 * 1000;               // at most 1 MiB, a few KiB in practice
    int signatureMs = 60 * 1000;          // 64 bytes
    int packageMs = 2 * 3600 * 1000;      // 128 MiB at 18 KiB/s (about 150 kbit/s)
};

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
// key, is this program and is newer, and installs it through pkexec. Until then,
// destroying `context` ends it and removes the download; `handedOver` runs (and must not
// destroy `context`) when pkexec starts, after which it goes on whoever is left.
void install(QObject *context, const Release &release, std::function<void(bool ok, const QString &message)> callback,
             std::function<void()> handedOver = {});

// The limits downloads start with: the defaults above, unless this process replaced
// them (the tests shorten them).
UpdateLimits limits();
void setLimits(const UpdateLimits &limits);

// The Ed25519 public key (PEM) packages must be signed with: the build's, unless this
// process replaced it (the tests sign with a key of their own). Empty: none.
QByteArray releaseKey();
void setReleaseKey(const QByteArray &publicKeyPem);

}  // namespace Update
