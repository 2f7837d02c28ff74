/*
 * Carries one update from signature download to installer as a chain of asynchronous steps, each
 * started by the end of the one before. `stage` names the step in progress, and the download
 * handlers test it so that a late signal does nothing. Failures before the hand-over go through
 * fail(), which reports and deletes the job; afterwards runInstaller() reports, without needing
 * the job. The signature check runs on a worker thread and returns as a queued call.
 */
#include "tools/update_package.h"

#include "tools/update_network.h"
#include "tools/update_signature.h"

#include "app/download_limit.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

namespace {

// A package is a few MB; the limit only stops a server that would fill the disk.
constexpr qint64 packageLimit = 128 * 1024 * 1024;
constexpr qint64 signatureLimit = 4096;
constexpr int ed25519SignatureSize = 64;
constexpr int dpkgTimeoutMs = 30000;
const QString packageName = QStringLiteral("corvaso-terminal");

// Root installs what lands here, so the folder must be this user's alone and not a
// link somebody planted; without a cache folder, a fresh private temporary one.
QString privateDownloadFolder(QString &error)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty()) {
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/corvaso-terminal-updates-XXXXXX"));
        // The package is written after this object is gone, so the folder must outlast it.
        folder.setAutoRemove(false);
        if (!folder.isValid())
            error = QStringLiteral("Could not make a private download folder in ") + QDir::tempPath();
        return folder.isValid() ? folder.path() : QString();
    }
    const QString folder = cache + QStringLiteral("/updates");
    QDir().mkpath(folder);
    // isDir() follows links, so the link test has to stand beside it; a failed mkpath shows up
    // here too. Permissions come last, so they are changed only on a real folder of this user.
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid()
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        error = QStringLiteral("Could not save the package: %1 is not a private folder of this user.").arg(folder);
        return {};
    }
    return folder;
}

// pkexec's result, delivered even when nobody who asked for it is left.
void runInstaller(const QString &path, const UpdatePackageJob::Done &done)
{
    // No parent, because the process must outlive the job and its context; it deletes itself when
    // it ends or cannot start.
    auto *process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus) {
        process->deleteLater();
        if (code == 0)
            done(true, QStringLiteral("Installed."));
        else if (code == 126)
            done(false, QStringLiteral("Installing was cancelled (no administrator password given)."));
        else if (code == 127)
            // pkexec's own code for a refused authorisation or a program it could not run.
            done(false, QStringLiteral("pkexec could not run apt-get as administrator (exit status 127)."));
        else
            done(false, QStringLiteral("apt-get could not install the package (exit status %1).").arg(code));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError) {
        process->deleteLater();
        done(false, QStringLiteral("Could not run pkexec: ") + process->errorString());
    });
    process->start(QStringLiteral("pkexec"), {QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"), path});
}

}  // namespace

UpdatePackageJob::UpdatePackageJob(QObject *context, const Release &release, const QString &key, const QString &fileName,
                                   const QByteArray &publicKey, Done done, std::function<void()> handedOver)
    : QObject(context), release(release), key(key), fileName(fileName), publicKey(publicKey), done(std::move(done)),
      handedOver(std::move(handedOver)), limits(Update::limits())
{
}

// Blocks until a running signature check ends, because the worker still uses this object. dpkg is
// disconnected before it is killed, or waitForFinished() could deliver its end to a half-destroyed
// job. After the hand-over the file stays for apt-get; an empty name means there is no file to
// remove.
UpdatePackageJob::~UpdatePackageJob()
{
    if (verifier.joinable())
        verifier.join();
    if (dpkg) {
        dpkg->disconnect(this);
        dpkg->kill();
        dpkg->waitForFinished(1000);
    }
    if (stage != Stage::Handed && !target.fileName().isEmpty()) {
        target.close();
        target.remove();
    }
}

QNetworkReply *UpdatePackageJob::get(const QString &url, qint64 readBuffer)
{
    QNetworkReply *started = updateNetwork()->get(updateRequest(url));
    // Deleting the reply with the job aborts a download nobody waits for any more.
    started->setParent(this);
    started->setReadBufferSize(readBuffer);
    return started;
}

void UpdatePackageJob::start()
{
    const QUrl package(release.downloads.value(key));
    // A relative entry is taken from the package's address: a package at /v2/x.deb and an entry
    // x.deb.sig give /v2/x.deb.sig on the same host.
    const QUrl address = package.resolved(QUrl(release.signature.value(key).trimmed()));
    // Tested on the resolved address, since the network manager would also open a file: address.
    if (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http")) {
        fail(QStringLiteral("Bad signature address."));
        return;
    }
    // One byte over the limit, so the buffer can hold 4097 bytes and the test below can see an
    // oversized reply.
    reply = get(address.toString(), signatureLimit + 1);
    downloadSetTotalLimit(reply, limits.signatureMs);
    // Nothing is read before the reply ends, so bytesAvailable() is the running total; it catches
    // a server that declares no length or a false one.
    const auto limit = [this] {
        if (updateDeclaredLength(reply) > signatureLimit || reply->bytesAvailable() > signatureLimit)
            fail(QStringLiteral("The package signature could not be read."));
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, limit);
    connect(reply, &QNetworkReply::readyRead, this, limit);
    connect(reply, &QNetworkReply::finished, this, &UpdatePackageJob::signatureArrived);
}

void UpdatePackageJob::signatureArrived()
{
    if (stage != Stage::Signature)
        return;
    if (downloadOverTotalLimit(reply)) {
        fail(QStringLiteral("%1 did not send the package signature within %2, so the package was not downloaded.")
                 .arg(reply->url().host(), downloadLimitText(limits.signatureMs)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("The package signature could not be downloaded: ") + reply->errorString());
        return;
    }
    signature = reply->readAll();
    reply->deleteLater();
    if (signature.size() != ed25519SignatureSize) {
        fail(QStringLiteral("The package signature could not be read."));
        return;
    }
    fetchPackage();
}

bool UpdatePackageJob::openTarget(QString &error)
{
    const QString folder = privateDownloadFolder(error);
    if (folder.isEmpty())
        return false;
    target.setFileName(folder + QLatin1Char('/') + fileName);
    // A file or link of that name goes first; NewOnly then refuses one made meanwhile.
    QFile::remove(target.fileName());
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("Could not save ") + target.fileName();
        // Without a name the destructor has nothing to remove, so it cannot delete a file this job
        // did not create.
        target.setFileName(QString());
        return false;
    }
    return true;
}

void UpdatePackageJob::fetchPackage()
{
    stage = Stage::Package;
    QString error;
    if (!openTarget(error)) {
        fail(error);
        return;
    }
    // A bounded read buffer makes a fast server wait for the disk instead of filling memory.
    reply = get(release.downloads.value(key), 1024 * 1024);
    downloadSetTotalLimit(reply, limits.packageMs);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (updateDeclaredLength(reply) > packageLimit)
            fail(QStringLiteral("The package is larger than 128 MiB, so it was not downloaded."));
    });
    connect(reply, &QNetworkReply::readyRead, this, &UpdatePackageJob::packageData);
    connect(reply, &QNetworkReply::finished, this, &UpdatePackageJob::packageArrived);
}

// Hashes and writes what has arrived in pieces of up to 256 KiB, so the checksum needs no second
// read of the file. Runs on each readyRead and once more from packageArrived() for the rest.
void UpdatePackageJob::packageData()
{
    while (stage == Stage::Package && reply->bytesAvailable() > 0) {
        const QByteArray piece = reply->read(256 * 1024);
        received += piece.size();
        // Counted before writing, so the file never passes the limit: exactly 134217728 bytes are
        // accepted and one more fails, whatever length was declared.
        if (received > packageLimit) {
            fail(QStringLiteral("The package is larger than 128 MiB, so it was not downloaded."));
            return;
        }
        hash.addData(piece);
        if (target.write(piece) != piece.size()) {
            fail(QStringLiteral("Could not save %1: %2").arg(target.fileName(), target.errorString()));
            return;
        }
    }
}

void UpdatePackageJob::packageArrived()
{
    if (stage != Stage::Package)
        return;
    if (downloadOverTotalLimit(reply)) {
        fail(QStringLiteral("%1 did not send the whole package within %2, so it was not installed.")
                 .arg(reply->url().host(), downloadLimitText(limits.packageMs)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("The download failed: ") + reply->errorString());
        return;
    }
    // The reply can finish with bytes still buffered. Draining them may itself fail, hence the
    // second look at `stage`.
    packageData();
    if (stage != Stage::Package)
        return;
    reply->deleteLater();
    // QFile buffers writes, so a full disk may show only here; the worker then opens the file by
    // name and needs all of it there.
    if (!target.flush()) {
        fail(QStringLiteral("Could not save %1: %2").arg(target.fileName(), target.errorString()));
        return;
    }
    target.close();
    // A release without a checksum skips this test; the signature check follows either way.
    // toHex() gives lower case, so a published "AB12..." has to be lowered before comparing.
    const QString expected = release.sha256.value(key).trimmed().toLower();
    if (!expected.isEmpty() && QString::fromLatin1(hash.result().toHex()) != expected) {
        fail(QStringLiteral("The download is damaged (checksum does not match). Try again later."));
        return;
    }
    // Checking a signature reads the whole package: up to a second for a large one.
    stage = Stage::Verify;
    // The worker gets copies of the path, signature and key, so it reads no member of the job
    // while the job's own thread goes on.
    verifier = std::thread([this, path = target.fileName(), signed_ = signature, key_ = publicKey] {
        QString error;
        const bool ok = updateCheckSignature(path, signed_, key_, error);
        // The destructor joins this thread before the job stops taking queued calls.
        QMetaObject::invokeMethod(this, [this, ok, error] { verified(ok, error); }, Qt::QueuedConnection);
    });
}

void UpdatePackageJob::verified(bool ok, const QString &error)
{
    verifier.join();
    if (!ok) {
        fail(error);
        return;
    }
    stage = Stage::Inspect;
    dpkg = new QProcess(this);
    // A child of the process, so it goes with it. Nothing stops it on success: a late timeout
    // relies on fail() ignoring a job already handed over.
    auto *timeout = new QTimer(dpkg);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("dpkg-deb did not read the package within 30 s; it was not installed."));
    });
    connect(dpkg, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            inspected(dpkg->readAllStandardOutput());
        else
            fail(QStringLiteral("The package could not be read (dpkg-deb: %1); it was not installed.")
                     .arg(QString::fromLocal8Bit(dpkg->readAllStandardError()).trimmed()));
    });
    // Only a failed start is handled here, because it emits no finished signal; a crash does, and
    // is reported there.
    connect(dpkg, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("Could not run dpkg-deb: ") + dpkg->errorString());
    });
    timeout->start(dpkgTimeoutMs);
    dpkg->start(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), target.fileName(), QStringLiteral("Package"),
                                             QStringLiteral("Version")});
}

void UpdatePackageJob::inspected(const QByteArray &fields)
{
    QString name;
    QString version;
    for (const QString &line : QString::fromUtf8(fields).split(QLatin1Char('\n'))) {
        // Both labels are eight characters long, so mid(8) turns "Version: 1.4.0" into "1.4.0"
        // once trimmed.
        if (line.startsWith(QLatin1String("Package:")))
            name = line.mid(8).trimmed();
        else if (line.startsWith(QLatin1String("Version:")))
            version = line.mid(8).trimmed();
    }
    const QString current = Update::currentVersion();
    // The signature shows which key signed the package, not which program it holds: another
    // package signed with the same key stops here.
    if (name != packageName) {
        fail(QStringLiteral("The downloaded package is \"%1\", not %2; it was not installed.").arg(name, packageName));
        return;
    }
    // Stops an older package, whose signature is still valid, from replacing the installed one.
    if (!Update::isNewer(version, current)) {
        fail(QStringLiteral("The downloaded package is version %1, which is not newer than the installed %2; "
                            "it was not installed.")
                 .arg(version.isEmpty() ? QStringLiteral("unknown") : version, current));
        return;
    }
    if (version != release.version) {
        fail(QStringLiteral("The downloaded package is version %1, not the %2 on offer; it was not installed.")
                 .arg(version, release.version));
        return;
    }
    // Set before the callback and the installer run: from here fail() does nothing and the
    // destructor leaves the file for apt-get.
    stage = Stage::Handed;
    dpkg->disconnect(this);
    // First, so a pkexec that cannot start reports after it.
    if (handedOver)
        handedOver();
    runInstaller(target.fileName(), done);
    deleteLater();
}

void UpdatePackageJob::fail(const QString &message)
{
    // Makes the first failure the only one reported, and silences signals that come after the
    // hand-over.
    if (stage == Stage::Failed || stage == Stage::Handed)
        return;
    stage = Stage::Failed;
    if (reply) {
        // abort() can emit finished at once, so the handlers are cut off first.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (dpkg)
        dpkg->disconnect(this);
    // The destructor removes the partial or refused package; the callback may delete
    // the context, and with it this job.
    const QPointer<UpdatePackageJob> self(this);
    // A copy, because the callback may destroy the job, and `done` with it, while it runs.
    const Done report = done;
    report(false, message);
    if (self)
        deleteLater();
}
