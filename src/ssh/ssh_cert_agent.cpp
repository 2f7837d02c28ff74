/*
 * Plays the part of an SSH agent over a socket, holding a single Ed25519 certificate and the seed
 * that signs for it. Each request arrives as a length-prefixed frame, is read whole, answered from
 * memory and sent back with its own length prefix. The reading helpers are shared with the
 * certificate login, which also uses them to take key files apart.
 */
#include "ssh/ssh_cert_agent.h"

#include "ssh/ssh_wipe.h"

#include <QtEndian>

#include <openssl/evp.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The peer chooses the frame length, and a buffer of that size is allocated for it, so this caps
// the memory used. It also keeps the length within an int.
constexpr quint32 largestFrame = 262144;

// Message numbers of the SSH agent protocol; the char base type lets each be appended as a single
// byte.
enum AgentMessage : char {
    Failure = 5,
    RequestIdentities = 11,
    IdentitiesAnswer = 12,
    SignRequest = 13,
    SignResponse = 14,
};

void appendUint32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Wire form of a string: "abc" becomes 00 00 00 03 61 62 63.
void appendString(QByteArray &out, const QByteArray &text)
{
    appendUint32(out, quint32(text.size()));
    out.append(text);
}

// The raw 64-byte Ed25519 signature of `data`, or nothing when OpenSSL fails.
QByteArray ed25519Sign(const QByteArray &seed, const QByteArray &data)
{
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char *>(seed.constData()),
                                                 size_t(seed.size()));
    // A failed key leaves the context null as well, which skips the signing; both OpenSSL free
    // functions accept null.
    EVP_MD_CTX *context = key ? EVP_MD_CTX_new() : nullptr;
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    const bool signedOk = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
            == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!signedOk)
        return {};
    signature.truncate(qsizetype(length));
    return signature;
}

// The request must not be empty, since its first byte is the message type; the serving loop
// rejects zero-length frames. Requests of other types and failed signatures end in a Failure
// reply.
QByteArray answer(const QByteArray &request, const QByteArray &certificate, const QByteArray &comment,
                  const QByteArray &seed)
{
    QByteArray reply;
    if (request.at(0) == RequestIdentities) {
        reply.append(IdentitiesAnswer);
        appendUint32(reply, 1);
        appendString(reply, certificate);
        appendString(reply, comment);
        return reply;
    }
    if (request.at(0) == SignRequest) {
        int pos = 1;
        bool ok = true;
        const QByteArray keyBlob = readString(request, pos, ok);
        const QByteArray data = readString(request, pos, ok);
        // Signs only when the request names exactly this certificate, and only when both strings
        // were read whole.
        const QByteArray signature = ok && keyBlob == certificate ? ed25519Sign(seed, data) : QByteArray();
        if (!signature.isEmpty()) {
            // The signature is a string holding two strings: 4 + 11 bytes for the type name and 4
            // + 64 for the signature make 83.
            QByteArray inner;
            appendString(inner, QByteArrayLiteral("ssh-ed25519"));
            appendString(inner, signature);
            reply.append(SignResponse);
            appendString(reply, inner);
            return reply;
        }
    }
    return QByteArray(1, Failure);
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        sent += n;
    }
    return true;
}

} // namespace

bool recvExact(int fd, char *buffer, int n)
{
    int received = 0;
    while (received < n) {
        const ssize_t got = ::recv(fd, buffer + received, size_t(n - received), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        received += int(got);
    }
    return true;
}

QByteArray readString(const QByteArray &data, int &pos, bool &ok)
{
    if (pos < 0 || data.size() - pos < 4) {
        ok = false;
        return {};
    }
    // From position 0, the bytes 00 00 00 02 68 69 give "hi" and move pos to 6. Were the length 5,
    // only two bytes would remain, so ok turns false and pos stays at 4.
    const quint32 length = qFromBigEndian<quint32>(data.constData() + pos);
    pos += 4;
    if (!ok)
        return {};
    if (length > quint32(data.size() - pos)) {
        ok = false;
        return {};
    }
    const QByteArray text = data.mid(pos, qsizetype(length));
    pos += int(length);
    return text;
}

void serveCertificateAgent(int fd, QByteArray certificate, QByteArray comment, QByteArray seed)
{
    // Each way out is a break, not a return, so the wipe and the close below always run.
    for (;;) {
        char header[4];
        if (!recvExact(fd, header, 4))
            break;
        const quint32 length = qFromBigEndian<quint32>(header);
        if (length == 0 || length > largestFrame)
            break;
        QByteArray request(qsizetype(length), '\0');
        if (!recvExact(fd, request.data(), int(length)))
            break;
        const QByteArray reply = answer(request, certificate, comment, seed);
        QByteArray frame;
        appendUint32(frame, quint32(reply.size()));
        frame.append(reply);
        if (!sendAll(fd, frame))
            break;
    }
    sshWipe(seed);
    ::close(fd);
}
