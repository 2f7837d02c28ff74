/*
 * Owns the listening end of the TFTP service. start() binds one UDP socket and arms a timer; a
 * datagram on that socket runs request() and then accept(), which either answers with an error or
 * creates a Transfer with a socket of its own. From then on the exchange runs through that socket
 * into process(), while the timer drives retransmit(). The transfers list holds the live transfers
 * and finish() takes them out, so stop() only has to silence the timer and listener and empty the
 * list.
 */
#include "transfer/tftp_server.h"

#include "transfer/tftp_packet.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkDatagram>

namespace {

// A missing key or a value that is not a string gives an empty text, which start() refuses as a
// folder.
QString settingText(const QJsonObject &settings, const char *key)
{
    return settings.value(QLatin1String(key)).toString();
}

// The fallback also applies when the stored value is not a boolean.
bool settingFlag(const QJsonObject &settings, const char *key, bool fallback)
{
    return settings.value(QLatin1String(key)).toBool(fallback);
}

} // namespace

TftpServer::TftpServer(QObject *parent) : QObject(parent)
{
    // A tick only looks for transfers that have waited more than 3000 ms, so a resend comes up to
    // about half a second later than that.
    timer.setInterval(500);
    QObject::connect(&socket, &QUdpSocket::readyRead, this, [this] { request(); });
    QObject::connect(&timer, &QTimer::timeout, this, [this] { retransmit(); });
}

TftpServer::~TftpServer()
{
    stop();
}

bool TftpServer::running() const
{
    return socket.state() == QAbstractSocket::BoundState;
}

void TftpServer::stop()
{
    timer.stop();
    socket.close();
    finishAll();
}

void TftpServer::finishAll()
{
    // finish() removes the transfer from the list, which is what ends this loop.
    while (!transfers.isEmpty())
        finish(transfers.last());
}

bool TftpServer::start(const QJsonObject &globalSettings, const QStringList &hosts, QString &error)
{
    // The old listener and its transfers go before anything is checked, so a start that fails
    // leaves the server stopped.
    stop();
    settings = globalSettings;
    allowed.clear();

    for (const QString &host : hosts) {
        if (host.isEmpty())
            continue;
        // Only a literal address parses here. A host name gives a null address and goes to the
        // lookup, so under "tftpRestrict" its clients are refused until the answer arrives.
        const QHostAddress address(host);
        if (!address.isNull()) {
            allow(address);
            continue;
        }
        // Tied to the server: a lookup still running when it is destroyed is dropped, one
        // that ends after a restart admits into the new set, as the tab was connected then.
        QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) {
            for (const QHostAddress &found : info.addresses())
                allow(found);
        });
    }

    for (const char *key : {"tftpUpload", "tftpDownload"}) {
        const QString folder = settingText(settings, key);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            error = QStringLiteral("Select an existing %1 directory in Global Settings → TFTP Server.")
                        .arg(QLatin1String(key));
            return false;
        }
    }

    const int port = settings.value(QLatin1String("tftpPort")).toInt(1069);
    // Checked before the cast to quint16, which would turn 65537 into port 1.
    if (port < 0 || port > 65535) {
        error = QStringLiteral("The TFTP port %1 is not a UDP port number.").arg(port);
        return false;
    }
    if (!socket.bind(QHostAddress::AnyIPv4, quint16(port))) {
        error = socket.errorString();
        socket.close();
        return false;
    }
    timer.start();
    return true;
}

void TftpServer::allow(const QHostAddress &address)
{
    allowed.insert(address);
    // The listening socket is IPv4, so a name that resolves to a mapped address must
    // admit the plain IPv4 sender.
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    // toIPv4Address() also reports success for a plain IPv4 address, which is in the set already;
    // hence the protocol test.
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol)
        allowed.insert(QHostAddress(ipv4));
}

void TftpServer::error(QUdpSocket &from, const QHostAddress &to, quint16 port, quint16 code,
                       const QString &text)
{
    from.writeDatagram(tftpErrorPacket(code, text), to, port);
}

void TftpServer::request()
{
    // readyRead is not emitted again while a datagram is left unread, so the loop takes all that
    // are waiting.
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram(tftpMaxDatagram);
        if (!datagram.isValid())
            return;
        accept(datagram);
    }
}

void TftpServer::accept(const QNetworkDatagram &datagram)
{
    const QByteArray bytes = datagram.data();
    const QHostAddress sender = datagram.senderAddress();
    const quint16 senderPort = quint16(datagram.senderPort());
    const auto refuse = [&](quint16 code, const QString &text) {
        error(socket, sender, senderPort, code, text);
    };

    const quint16 opcode = tftpWord(bytes, 0);
    if (bytes.size() < 2 || (opcode != TftpRead && opcode != TftpWrite))
        return refuse(4, QStringLiteral("Expected read or write request"));
    if (settingFlag(settings, "tftpRestrict", true) && !allowed.contains(sender))
        return refuse(2, QStringLiteral("Client address is not an active session endpoint"));
    if (transfers.size() >= 32)
        return refuse(0, QStringLiteral("Too many transfers"));

    // The name and mode each end in a NUL, so "a.bin\0octet\0" splits into "a.bin", "octet" and an
    // empty part. Fewer than three parts means a terminator is missing.
    const QList<QByteArray> parts = bytes.mid(2).split('\0');
    if (parts.size() < 3 || parts[0].isEmpty() || parts[1].toLower() != "octet")
        return refuse(4, QStringLiteral("Use octet transfer mode"));

    const bool write = opcode == TftpWrite;
    const QString root = settingText(settings, write ? "tftpUpload" : "tftpDownload");
    const QString path = safePath(root, QString::fromUtf8(parts[0]), write);
    if (path.isEmpty())
        return refuse(2, QStringLiteral("Path outside transfer root or invalid file"));

    std::unique_ptr<QFile> file;
    if (write) {
        // Refuses before any data is sent; complete() checks again when the finished file takes
        // its name.
        if (QFileInfo::exists(path) && !settingFlag(settings, "tftpOverwrite", false))
            return refuse(6, QStringLiteral("File already exists"));
        QString text;
        file = tftpCreatePart(path, text);
        if (!file)
            return refuse(2, text);
    } else {
        file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            return refuse(2, file->errorString());
    }

    auto *transferSocket = new QUdpSocket(this);
    // Port 0 lets the system pick a free port, which identifies this transfer to the client.
    if (!transferSocket->bind(QHostAddress::AnyIPv4, 0)) {
        refuse(0, transferSocket->errorString());
        delete transferSocket;
        // Only a write created its file here; a read has opened the user's own file, which must
        // stay.
        if (write)
            file->remove();
        return;
    }

    auto *transfer = new Transfer;
    transfer->socket = transferSocket;
    transfer->file = std::move(file);
    transfer->peer = sender;
    transfer->port = senderPort;
    transfer->write = write;
    transfer->target = write ? path : QString();
    transfer->serial = ++serials;
    transfers.append(transfer);
    QObject::connect(transferSocket, &QUdpSocket::readyRead, this,
                     [this, transfer] { process(transfer); });

    // Options follow the mode as name and value parts. With an accepted block size the OACK is the
    // first answer: a reader confirms it with ACK 0, which matches the initial block 0 and makes
    // next() send block 1. Without one, a write gets ACK 0 and a read gets block 1 at once.
    const int blockSize = tftpBlockSizeOption(parts.mid(2));
    if (blockSize > 0) {
        transfer->blockSize = blockSize;
        send(transfer, tftpOackPacket(blockSize));
    } else if (write) {
        send(transfer, tftpAckPacket(0));
    } else {
        (void)next(transfer);
    }
}
