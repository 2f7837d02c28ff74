#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

class QNetworkDatagram;

// TFTP (RFC 1350, octet mode, "blksize" of RFC 2348) for devices reached from the
// sessions: reads come from "tftpDownload", writes go to "tftpUpload", and by
// default only the hosts of the connected tabs may ask. Runs on the GUI thread.
class TftpServer : public QObject {
public:
    struct Transfer {
        QUdpSocket *socket = nullptr;   // child of the server; its own port, as RFC 1350 asks
        std::unique_ptr<QFile> file;    // a write holds its ".part" file here until the last block
        QHostAddress peer;
        quint16 port = 0;
        quint16 block = 0;              // read: last block sent; write: last block acknowledged
        int blockSize = 512;
        bool write = false;
        bool last = false;
        QByteArray lastPacket;
        int retries = 0;
        QElapsedTimer clock;
        QString target;                 // a write's final name, taken by the ".part" file at the end
        quint64 serial = 0;             // lets the delayed finish find the transfer it was armed for
    };

    explicit TftpServer(QObject *parent = nullptr);
    ~TftpServer() override;

    // Starts, or restarts with new settings, listening on UDP "tftpPort" of every IPv4
    // address. hosts are the "host" texts of the connected tabs: addresses and names
    // become the clients admitted while "tftpRestrict" is on.
    [[nodiscard]] bool start(const QJsonObject &globalSettings, const QStringList &hosts,
                             QString &error);
    void stop();
    bool running() const;

    // The absolute path inside root that name stands for, or empty when the name
    // could reach outside root, is a symbolic link, or (reading) is no regular file.
    static QString safePath(const QString &root, const QString &name, bool write);

    QUdpSocket socket;
    QTimer timer;
    QList<Transfer *> transfers;
    QJsonObject settings;
    QSet<QHostAddress> allowed;

private:
    void allow(const QHostAddress &address);
    void request();
    void accept(const QNetworkDatagram &datagram);
    void process(Transfer *transfer);
    [[nodiscard]] bool handle(Transfer *transfer, const QNetworkDatagram &datagram);
    [[nodiscard]] bool receive(Transfer *transfer, quint16 block, const char *data, qsizetype size);
    [[nodiscard]] bool complete(Transfer *transfer);
    [[nodiscard]] bool next(Transfer *transfer);
    void send(Transfer *transfer, const QByteArray &packet);
    void resend(Transfer *transfer);
    void error(QUdpSocket &from, const QHostAddress &to, quint16 port, quint16 code,
               const QString &text);
    void fail(Transfer *transfer, quint16 code, const QString &text);
    void retransmit();
    void finish(Transfer *transfer);
    void finishAll();
    Transfer *find(quint64 serial) const;

    quint64 serials = 0;
};

// Uploads are written beside their final name and renamed only when complete, so an
// interrupted upload neither leaves a fragment nor destroys the file it would replace.
std::unique_ptr<QFile> tftpCreatePart(const QString &target, QString &error);
// 0 on success, else the errno of the rename (EEXIST when target appeared meanwhile
// and overwrite is off).
int tftpCommitPart(const QString &part, const QString &target, bool overwrite);
