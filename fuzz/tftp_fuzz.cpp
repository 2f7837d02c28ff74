// The TFTP server fed datagrams from a client on 127.0.0.1: read and write
// requests with any options, then data, acknowledgements and errors.
//
// After the framing byte (high bit: "tftpOverwrite") the input is a list of
// datagrams, each a 16-bit big-endian length and that many bytes. The first goes
// to the listening port, the rest to the port that answered last, as a client's would.

#include "fuzz_support.h"

#include "transfer/tftp_server.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

QString downloadFolder()
{
    static const QString folder = [] {
        const QString path = fuzzsupport::scratchFolder(QStringLiteral("tftp-down"));
        QDir(path).mkdir(QStringLiteral("sub"));
        // One short file, one of exactly two 512-byte blocks, one in a sub-folder.
        for (const auto &[name, length] : {std::pair{"small.txt", 100}, {"blocks.bin", 1024}, {"sub/inner.txt", 3}}) {
            QFile file(path + QLatin1Char('/') + QLatin1String(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(length, 'd')) != length)
                std::abort();
        }
        return path;
    }();
    return folder;
}

// Lets the server answer: a datagram on 127.0.0.1 is readable at once, so a few
// turns of the event loop suffice and nothing sleeps.
void settle(QUdpSocket &client, quint16 &replyPort, quint16 listening)
{
    for (int turn = 0; turn < 8; ++turn) {
        QCoreApplication::processEvents();
        while (client.hasPendingDatagrams()) {
            const QNetworkDatagram reply = client.receiveDatagram();
            if (reply.senderPort() > 0 && quint16(reply.senderPort()) != listening)
                replyPort = quint16(reply.senderPort());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    const QString download = downloadFolder();
    const QString upload = fuzzsupport::scratchFolder(QStringLiteral("tftp-up"));
    static TftpServer server;
    static QUdpSocket client;
    if (client.state() != QAbstractSocket::BoundState && !client.bind(QHostAddress::LocalHost, 0))
        std::abort();

    const QJsonObject settings{
        {"tftpUpload", upload},
        {"tftpDownload", download},
        {"tftpPort", 0},
        {"tftpOverwrite", fuzzsupport::choice(data, size)},
    };
    QString error;
    if (!server.start(settings, {QStringLiteral("127.0.0.1")}, error)) {
        std::fprintf(stderr, "tftp server did not start: %s\n", qPrintable(error));
        std::abort();
    }
    const quint16 listening = server.socket.localPort();
    quint16 replyPort = 0;
    for (size_t at = 1; at + 2 <= size;) {
        const size_t length = qMin<size_t>(size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        const QByteArray datagram(reinterpret_cast<const char *>(data + at + 2), qsizetype(length));
        at += 2 + length;
        client.writeDatagram(datagram, QHostAddress::LocalHost, replyPort ? replyPort : listening);
        settle(client, replyPort, listening);
    }
    server.stop();
    settle(client, replyPort, listening);
    // Nothing may be written beside the two roots.
    const QStringList beside = QDir(upload + QStringLiteral("/..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : beside) {
        if (name != QLatin1String("tftp-up") && name != QLatin1String("tftp-down")) {
            std::fprintf(stderr, "tftp wrote outside its roots: %s\n", qPrintable(name));
            std::abort();
        }
    }
    return 0;
}
