#include "ExtDevice/gmp3_util/crypto_primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace vimraext {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

const EVP_CIPHER* aesCbcCipher(int keySize) {
    switch (keySize) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

// Fetched once; the fetched algorithm is shared by every thread and kept for
// the life of the process.
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return mac;
}

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

}  // namespace

QByteArray padFront(const QByteArray& plaintext) {
    if (plaintext.isEmpty()) {
        return QByteArray();
    }
    const int padLength = kPaddingBlockSize - plaintext.size() % kPaddingBlockSize;
    return QByteArray(padLength, static_cast<char>(padLength)) + plaintext;
}

QByteArray unpadFront(const QByteArray& padded) {
    if (padded.isEmpty()) {
        return QByteArray();
    }
    const int padLength = static_cast<signed char>(padded.at(0));
    if (padLength > padded.size()) {
        return QByteArray();
    }
    return padLength > 0 ? padded.mid(padLength) : padded;
}

QByteArray aesCbc(CipherDirection direction, const QByteArray& key, const QByteArray& data, QByteArray& iv) {
    const EVP_CIPHER* cipher = aesCbcCipher(key.size());
    if (cipher == nullptr || iv.size() != kAesBlockSize || data.size() % kAesBlockSize != 0) {
        return QByteArray();
    }
    if (data.isEmpty()) {
        return QByteArray();
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    const int encrypt = direction == CipherDirection::Encrypt ? 1 : 0;
    if (!context || EVP_CipherInit_ex2(context.get(), cipher, bytes(key), bytes(iv), encrypt, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return QByteArray();
    }
    QByteArray out(data.size(), '\0');
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), bytes(out), &written, bytes(data), data.size()) != 1
        || EVP_CipherFinal_ex(context.get(), bytes(out) + written, &finalWritten) != 1
        || written + finalWritten != data.size()) {
        return QByteArray();
    }
    const QByteArray& ciphertext = direction == CipherDirection::Encrypt ? out : data;
    iv = ciphertext.right(kAesBlockSize);
    return out;
}

QByteArray aesCbcPadded(CipherDirection direction, const QByteArray& key, const QByteArray& data,
                        const QByteArray& iv) {
    QByteArray chain = iv;
    if (direction == CipherDirection::Encrypt) {
        return aesCbc(direction, key, padFront(data), chain);
    }
    if (data.isEmpty() || data.size() % kPaddingBlockSize != 0) {
        return QByteArray();
    }
    return unpadFront(aesCbc(direction, key, data, chain));
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    EVP_MAC* algorithm = hmacAlgorithm();
    if (algorithm == nullptr) {
        return QByteArray();
    }
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(algorithm));
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    QByteArray mac(kHmacSize, '\0');
    size_t macSize = 0;
    if (!context || EVP_MAC_init(context.get(), bytes(key), static_cast<size_t>(key.size()), params) != 1
        || EVP_MAC_update(context.get(), bytes(data), static_cast<size_t>(data.size())) != 1
        || EVP_MAC_final(context.get(), bytes(mac), &macSize, mac.size()) != 1
        || macSize != static_cast<size_t>(kHmacSize)) {
        return QByteArray();
    }
    return mac;
}

bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

}  // namespace vimraext
