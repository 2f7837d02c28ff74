/*
 * Runs serveCertificateAgent on a thread at one end of a socket pair and checks the bytes it
 * answers with from the other end. Each agent test builds its own AgentPeer, sends length-prefixed
 * messages and compares the replies, so no connection is shared between tests. Signatures are
 * checked through OpenSSL with the public key derived from the seed the agent was given. A
 * separate table drives readString directly, covering its position and its ok flag.
 */
#include "ssh/ssh_cert_agent.h"

#include <QtTest>

#include <openssl/evp.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// Most significant byte first, as the SSH wire form wants: 500 becomes 00 00 01 f4.
QByteArray uint32Bytes(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray wireString(const QByteArray &text) { return uint32Bytes(quint32(text.size())) + text; }

QByteArray frame(const QByteArray &message) { return uint32Bytes(quint32(message.size())) + message; }

// Just two wire strings, not a complete certificate; the tests need it as bytes to send and
// compare.
const QByteArray certificateBlob = wireString("ssh-ed25519-cert-v01@openssh.com") + wireString("nonce");
// The agent signs with this seed and verifies() derives the public key from it, so both must use
// the same 32 bytes.
const QByteArray seedBytes = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");

// The agent on one end of a socket pair; the test talks on the other, never waiting
// more than five seconds for an answer.
class AgentPeer {
public:
    AgentPeer()
    {
        // On failure no thread starts, which is why the destructor tests both the descriptor and
        // joinable().
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return;
        timeval limit{5, 0};
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // std::thread copies these arguments. This class closes pair[1] alone; pair[0] is left to
        // the serving function.
        agent = std::thread(serveCertificateAgent, pair[0], certificateBlob, QByteArray("user@example comment"),
                            seedBytes);
    }
    ~AgentPeer()
    {
        // Close before joining: end of stream is what lets a waiting agent finish, and joining
        // first could block forever.
        if (pair[1] >= 0)
            ::close(pair[1]);
        if (agent.joinable())
            agent.join();
    }
    bool send(const QByteArray &bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed send; otherwise SIGPIPE would
        // end the test process.
        return ::send(pair[1], bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // One answer frame's message; empty when the agent closed or said nothing.
    QByteArray reply()
    {
        char header[4];
        if (!recvExact(pair[1], header, 4))
            return {};
        // The uchar casts stop a byte such as 0x80 from being sign-extended into the higher bits.
        const quint32 length = quint32(uchar(header[0])) << 24 | quint32(uchar(header[1])) << 16
            | quint32(uchar(header[2])) << 8 | uchar(header[3]);
        QByteArray message(qsizetype(length), '\0');
        if (length && !recvExact(pair[1], message.data(), int(length)))
            return {};
        return message;
    }
    // True once the agent has closed its end: a read reports end of stream.
    bool closedByAgent()
    {
        char byte;
        // A timeout gives -1 and an unexpected answer byte gives 1, so both count as not closed.
        return ::recv(pair[1], &byte, 1, 0) == 0;
    }

private:
    int pair[2] = {-1, -1};
    std::thread agent;
};

// Returns false for an OpenSSL error as well as a wrong signature, so a negative check means
// something only beside a passing one.
bool verifies(const QByteArray &signature, const QByteArray &data)
{
    EVP_PKEY *secret = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(seedBytes.constData()), 32);
    unsigned char publicKey[32];
    size_t length = sizeof publicKey;
    EVP_PKEY_get_raw_public_key(secret, publicKey, &length);
    EVP_PKEY_free(secret);
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, length);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the data goes through in one call.
    const bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size()))
            == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace

class TestSshCertAgent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theIdentitiesAnswerHoldsOnlyTheCertificate()
    {
        AgentPeer peer;
        QVERIFY(peer.send(frame(QByteArray(1, 11))));
        QCOMPARE(peer.reply(), QByteArray(1, 12) + uint32Bytes(1) + wireString(certificateBlob)
                                   + wireString("user@example comment"));
    }

    void aSignRequestForTheCertificateIsSignedWithTheSeed()
    {
        AgentPeer peer;
        const QByteArray data = "session id and request";
        // The final uint32 of 0 follows the blob and the data.
        QVERIFY(peer.send(frame(QByteArray(1, 13) + wireString(certificateBlob) + wireString(data) + uint32Bytes(0))));
        const QByteArray reply = peer.reply();
        QCOMPARE(reply.left(1), QByteArray(1, 14));
        int pos = 1;
        bool ok = true;
        const QByteArray inner = readString(reply, pos, ok);
        QVERIFY(ok);
        // Nothing may follow the outer string. An 11-byte name and a 64-byte signature make 15 +
        // 68 = 83 inner bytes, so pos ends at 1 + 4 + 83 = 88.
        QCOMPARE(pos, reply.size());
        pos = 0;
        QCOMPARE(readString(inner, pos, ok), QByteArray("ssh-ed25519"));
        const QByteArray signature = readString(inner, pos, ok);
        // One check covers both inner reads, because readString leaves ok false once it has
        // failed.
        QVERIFY(ok);
        QCOMPARE(signature.size(), 64);
        QVERIFY(verifies(signature, data));
        QVERIFY(!verifies(signature, data + '!'));
    }

    void everyOtherRequestGetsTheFailureAnswer_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("another key") << QByteArray(1, 13) + wireString("ssh-ed25519 other") + wireString("data");
        // The length claims 500 bytes where five follow; the frame itself is well formed, so the
        // connection must survive.
        QTest::newRow("truncated sign request") << QByteArray(1, 13) + uint32Bytes(500) + "short";
        QTest::newRow("sign request without data") << QByteArray(1, 13) + wireString(certificateBlob);
        QTest::newRow("unknown type") << QByteArray(1, 17);
        // 1 + 262143 = 262144 bytes, exactly 256 KiB, is still answered; one byte more ends the
        // agent.
        QTest::newRow("largest frame") << QByteArray(1, 99) + QByteArray(262143, 'x');
    }

    void everyOtherRequestGetsTheFailureAnswer()
    {
        QFETCH(QByteArray, message);
        AgentPeer peer;
        QVERIFY(peer.send(frame(message)));
        QCOMPARE(peer.reply(), QByteArray(1, 5));
        // The agent keeps serving after a failure.
        QVERIFY(peer.send(frame(QByteArray(1, 11))));
        QCOMPARE(peer.reply().left(1), QByteArray(1, 12));
    }

    void aBadFrameLengthEndsTheAgent_data()
    {
        QTest::addColumn<quint32>("length");
        // The u suffix matters: QtTest requires the value's type to match the quint32 column.
        QTest::newRow("zero") << 0u;
        QTest::newRow("over 256 KiB") << 262145u;
        QTest::newRow("huge") << 0xffffffffu;
    }

    void aBadFrameLengthEndsTheAgent()
    {
        QFETCH(quint32, length);
        AgentPeer peer;
        // No body follows, so the agent has to decide from the four length bytes alone.
        QVERIFY(peer.send(uint32Bytes(length)));
        QVERIFY(peer.closedByAgent());
    }

    void readStringFollowsTheWireForm_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("okBefore");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("endPos");
        QTest::addColumn<bool>("okAfter");
        QTest::newRow("whole string") << wireString("abc") + "tail" << 0 << true << QByteArray("abc") << 7 << true;
        QTest::newRow("empty string") << uint32Bytes(0) << 0 << true << QByteArray() << 4 << true;
        // The explicit size keeps the three zero bytes, which a plain literal would lose at the
        // first one. pos stays at 0.
        QTest::newRow("short length field") << QByteArray("\0\0\0", 3) << 0 << true << QByteArray() << 0 << false;
        QTest::newRow("length past the end") << uint32Bytes(9) + "abc" << 0 << true << QByteArray() << 4 << false;
        // An earlier failure still moves pos past the length field, to 4, but yields no text.
        QTest::newRow("already failed") << wireString("abc") << 0 << false << QByteArray() << 4 << false;
        // 2 skipped + 4 length + 2 text bytes gives 8.
        QTest::newRow("at an offset") << QByteArray("xx") + wireString("hi") << 2 << true << QByteArray("hi") << 8
                                      << true;
    }

    void readStringFollowsTheWireForm()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, start);
        QFETCH(bool, okBefore);
        QFETCH(QByteArray, expected);
        QFETCH(int, endPos);
        QFETCH(bool, okAfter);
        int pos = start;
        bool ok = okBefore;
        QCOMPARE(readString(data, pos, ok), expected);
        QCOMPARE(pos, endPos);
        QCOMPARE(ok, okAfter);
    }
};

QTEST_GUILESS_MAIN(TestSshCertAgent)
#include "tst_ssh_cert_agent.moc"
