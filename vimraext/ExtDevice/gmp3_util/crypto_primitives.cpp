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

// Algorithms are fetched once and shared by every thread for the life of the
// process; fetching them again for each message costs more than the cipher.
const EVP_CIPHER* fetchedCipher(const char* name) {
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

const EVP_CIPHER* aesCbcCipher(int keySize) {
    static const EVP_CIPHER* const aes128 = fetchedCipher("AES-128-CBC");
    static const EVP_CIPHER* const aes192 = fetchedCipher("AES-192-CBC");
    static const EVP_CIPHER* const aes256 = fetchedCipher("AES-256-CBC");
    switch (keySize) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
    }
}

// An HMAC context with its digest set and no key: each message copies it and
// only sets the key.
EVP_MAC_CTX* newHmacSha256Prototype() {
    EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (algorithm == nullptr) {
        return nullptr;
    }
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(algorithm);
    EVP_MAC_free(algorithm);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (context != nullptr && EVP_MAC_CTX_set_params(context, params) != 1) {
        EVP_MAC_CTX_free(context);
        return nullptr;
    }
    return context;
}

const EVP_MAC_CTX* hmacSha256Prototype() {
    static const EVP_MAC_CTX* const prototype = newHmacSha256Prototype();
    return prototype;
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
    const EVP_MAC_CTX* prototype = hmacSha256Prototype();
    if (prototype == nullptr) {
        return QByteArray();
    }
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_dup(prototype));
    QByteArray mac(kHmacSize, '\0');
    size_t macSize = 0;
    if (!context || EVP_MAC_init(context.get(), bytes(key), static_cast<size_t>(key.size()), nullptr) != 1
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
