#pragma once

// One package installation after the installer's first checks; not for other subsystems.

#include "tools/update_release.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>

#include <thread>

class QNetworkReply;
class QProcess;

// Fetches the signature, streams the package into a private file, checks the signature
// on a worker thread and the package's name and version with dpkg-deb, then hands the
// file to pkexec apt-get. A child of the caller's context: destroying that abandons the
// job, removes the file and reports nothing. Once pkexec runs, its result is reported
// whoever is left.
class UpdatePackageJob : public QObject {
public:
    using Done = std::function<void(bool ok, const QString &message)>;

    UpdatePackageJob(QObject *context, const Release &release, const QString &key, const QString &fileName,
                     const QByteArray &publicKey, Done done, std::function<void()> handedOver);
    ~UpdatePackageJob() override;

    void start();

private:
    enum class Stage { Signature, Package, Verify, Inspect, Handed, Failed };

    void signatureArrived();
    void fetchPackage();
    void packageData();
    void packageArrived();
    void verified(bool ok, const QString &error);
    void inspected(const QByteArray &fields);
    [[nodiscard]] bool openTarget(QString &error);
    QNetworkReply *get(const QString &url, qint64 readBuffer);
    void fail(const QString &message);

    Stage stage = Stage::Signature;
    Release release;
    QString key;
    QString fileName;
    QByteArray publicKey;
    Done done;
    std::function<void()> handedOver;
    UpdateLimits limits;
    QByteArray signature;
    QPointer<QNetworkReply> reply;
    QFile target;
    qint64 received = 0;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    QProcess *dpkg = nullptr;
    std::thread verifier;
};
