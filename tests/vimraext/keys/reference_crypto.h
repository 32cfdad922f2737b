// Reference computations made straight with OpenSSL, independent of the
// library's own code: the TLS 1.2 PRF through the TLS1-PRF key derivation and
// AES-256-CBC without padding.
#pragma once

#include <QByteArray>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <gtest/gtest.h>

#include <memory>

namespace vimraext {
namespace test {

// The first 32 bytes of P_SHA256(secret, labelAndSeed).
inline QByteArray openSslTlsPrf(const QByteArray& secret, const QByteArray& labelAndSeed)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    QByteArray secretCopy = secret;
    QByteArray seedCopy = labelAndSeed;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, secretCopy.data(),
                                          static_cast<size_t>(secretCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seedCopy.data(), static_cast<size_t>(seedCopy.size())),
        OSSL_PARAM_construct_end()};
    QByteArray out(32, '\0');
    EXPECT_EQ(EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), 32, params), 1);
    return out;
}

// AES-256-CBC of whole blocks without padding; iv becomes the last ciphertext block.
inline QByteArray openSslAes256Cbc(bool encrypt, const QByteArray& key, const QByteArray& data, QByteArray& iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(data.size(), '\0');
    int length = 0;
    EXPECT_EQ(EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.constData()),
                                reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0),
              1);
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EXPECT_EQ(EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                               reinterpret_cast<const unsigned char*>(data.constData()), data.size()),
              1);
    EXPECT_EQ(length, data.size());
    iv = (encrypt ? out : data).right(16);
    return out;
}

}  // namespace test
}  // namespace vimraext
