/*
 * Supplies the release public key and checks a file's Ed25519 signature with OpenSSL. The key is
 * the build's unless setReleaseKey() replaced it for this process. The check takes its key as a
 * parameter and never touches that shared value, so it can run on a worker thread.
 */
#include "tools/update_release.h"
#include "tools/update_signature.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>

#ifndef CORVASO_RELEASE_KEY
#error "CORVASO_RELEASE_KEY holds the release public key (base64, may be empty); the build sets it"
#endif

namespace {

std::optional<QByteArray> &replacedKey()
{
    // Optional, so that a replacement by an empty key, meaning none, differs from no replacement.
    static std::optional<QByteArray> key;
    return key;
}

}  // namespace

namespace Update {

QByteArray releaseKey()
{
    if (replacedKey())
        return *replacedKey();
    const QByteArray body(CORVASO_RELEASE_KEY);
    if (body.isEmpty())
        return {};
    return "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n";
}

void setReleaseKey(const QByteArray &publicKeyPem)
{
    replacedKey() = publicKeyPem;
}

}  // namespace Update

bool updateCheckSignature(const QString &path, const QByteArray &signature, const QByteArray &publicKeyPem,
                          QString &error)
{
    // The BIO reads the caller's bytes in place, so they must stay alive until the key is parsed.
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())),
                                                        BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        pem ? PEM_read_bio_PUBKEY(pem.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // A PEM block may hold another kind of key, such as RSA, which would parse just as well.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        error = QStringLiteral("The release key of this copy is not an Ed25519 public key, so no update can be checked.");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
        return false;
    }
    // Ed25519 signs the whole message at once, so the package is mapped, never copied.
    static const uchar nothing = 0;
    const qint64 size = file.size();
    // Mapping zero bytes fails, so an empty file is checked as a message of length 0 at a valid
    // address.
    const uchar *data = size > 0 ? file.map(0, size) : &nothing;
    if (!data) {
        error = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named. Only 1 means a match; 0 and negative
    // results both refuse the file.
    const bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), data, size_t(size))
            == 1;
    if (!valid) {
        // OpenSSL's error queue belongs to the thread and would otherwise confuse later calls on
        // it.
        ERR_clear_error();
        error = QStringLiteral("The package is not signed with the Corvaso Terminal release key, so it was not installed.");
    }
    return valid;
}
