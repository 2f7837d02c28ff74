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

// Downloads, verifies and installs the package of this copy's kind through pkexec.
void install(QObject *context, const Release &release, std::function<void(bool ok, const QString &message)> callback);

}  // namespace Update
