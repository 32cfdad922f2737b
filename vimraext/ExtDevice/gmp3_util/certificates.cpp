/*
 * Checks certificates and signatures with OpenSSL, and makes signatures for the ECR side.
 * verifyDeviceCertificate loads the CA text into a fresh store with storeOf, parses the device
 * certificate and lets OpenSSL validate the chain. verifySignature and signSha256 are separate
 * one-shot operations on a certificate's public key and on a private key. No state is kept between
 * calls, and smart handles free the OpenSSL objects on every return path. Failure paths clear
 * OpenSSL's error queue, which belongs to the thread, so that old errors do not turn up in later
 * calls.
 */
#include "ExtDevice/gmp3_util/certificates.h"

#include "ExtDevice/gmp3_util/openssl_handles.h"
#include "base/frame.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace vimraext {

namespace {

const QByteArray kPemEndLine = QByteArrayLiteral("-----END CERTIFICATE-----");

// Keys are never encrypted here; refusing a pass phrase keeps OpenSSL from
// asking for one on the terminal.
int noPassPhrase(char*, int, int, void*)
{
    return 0;
}

// Gives a null handle when the memory BIO cannot be made or the text holds no readable
// certificate; callers test for it.
X509Ptr parseCertificate(const QByteArray& pem)
{
    const BioPtr bio = memoryBio(pem);
    if (!bio) {
        return nullptr;
    }
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, noPassPhrase, nullptr));
}

// Every block of caText up to and including an end line (and the rest of
// that line) that parses as a certificate; damaged blocks are skipped.
X509StorePtr storeOf(const QByteArray& caText)
{
    X509StorePtr store(X509_STORE_new());
    if (!store) {
        return nullptr;
    }
    int offset = 0;
    // Each round handles one block, from the end of the previous one to the line feed after the
    // next end line. Text after the last end line is ignored.
    while (offset < caText.size()) {
        const int endLine = caText.indexOf(kPemEndLine, offset);
        if (endLine < 0) {
            break;
        }
        const int lineFeed = caText.indexOf('\n', endLine + kPemEndLine.size());
        // The last block may lack a line feed; it then runs to the end of the text.
        const int blockEnd = lineFeed < 0 ? caText.size() : lineFeed + 1;
        const X509Ptr certificate = parseCertificate(caText.mid(offset, blockEnd - offset));
        if (certificate) {
            // The store takes its own reference, so the local handle may release the certificate
            // at the end of the round.
            X509_STORE_add_cert(store.get(), certificate.get());
        }
        offset = blockEnd;
    }
    return store;
}

// The certificate text as a C string would give it: up to its first zero byte.
QByteArray untilFirstZero(const QByteArray& text)
{
    const int zero = text.indexOf('\0');
    return zero < 0 ? text : text.left(zero);
}

}  // namespace

bool verifyDeviceCertificate(const QByteArray& certificatePem, const QByteArray& caText)
{
    if (certificatePem.isEmpty() || caText.isEmpty()) {
        return false;
    }
    // CA text without a readable block still gives a store, but an empty one, and validation then
    // fails for want of a trusted root.
    const X509StorePtr store = storeOf(caText);
    const X509Ptr certificate = parseCertificate(untilFirstZero(certificatePem));
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!store || !certificate || !context
        || X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    if (X509_verify_cert(context.get()) == 1) {
        return true;
    }
    const int reason = X509_STORE_CTX_get_error(context.get());
    logLine(QStringLiteral("Verification error: %1").arg(QString::fromUtf8(X509_verify_cert_error_string(reason))));
    ERR_clear_error();
    return false;
}

bool verifySignature(const QByteArray& certificatePem, const QByteArray& data, const QByteArray& signature)
{
    const X509Ptr certificate = parseCertificate(certificatePem);
    // This pointer is borrowed from the certificate, which must stay alive until the verification
    // is done.
    EVP_PKEY* publicKey = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    MdCtxPtr context(EVP_MD_CTX_new());
    const bool verified =
        publicKey != nullptr && context
        && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, publicKey) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()))
               == 1;
    if (!verified) {
        ERR_clear_error();
    }
    return verified;
}

QByteArray signSha256(const QByteArray& privateKeyPem, const QByteArray& data)
{
    const BioPtr bio = memoryBio(privateKeyPem);
    const PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
    MdCtxPtr context(EVP_MD_CTX_new());
    size_t length = 0;
    // With a null output buffer, EVP_DigestSign only reports the largest size the signature can
    // have. The buffer below is made from that length.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                          static_cast<size_t>(data.size()))
               != 1) {
        ERR_clear_error();
        return {};
    }
    QByteArray signature(static_cast<int>(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()))
        != 1) {
        ERR_clear_error();
        return {};
    }
    // The second call sets length to the bytes really written, which can be fewer than the maximum
    // for some key types, such as ECDSA.
    signature.truncate(static_cast<int>(length));
    return signature;
}

}  // namespace vimraext
