// The TLS 1.2 PRF with HMAC-SHA256, against a published vector and against
// OpenSSL's own TLS1-PRF key derivation.
#include "ExtDevice/gmp3_util/key_agreement.h"
#include "reference_crypto.h"

#include <gtest/gtest.h>

namespace vimraext {
namespace {

// The widely used TLS 1.2 PRF (SHA-256) test vector; the PRF keeps the first
// 32 of its 100 output bytes.
TEST(Prf, MatchesPublishedTls12Sha256Vector)
{
    const QByteArray secret = QByteArray::fromHex("9bbe436ba940f017b17652849a71db35");
    const QByteArray seed = QByteArray::fromHex("a0ba9f936cda311827a6f796ffd5198c");
    const QByteArray expected = QByteArray::fromHex("e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a");
    EXPECT_EQ(prf(secret, "test label", seed).toHex(), expected.toHex());
}

TEST(Prf, AgreesWithOpenSslTlsPrf)
{
    const QByteArray seed = QByteArray::fromHex("00112233445566778899aabbccddeeff") + QByteArray(16, '\x5a');
    struct Case {
        const char* name;
        QByteArray secret;
        QByteArray label;
    };
    const Case cases[] = {
        {"empty secret is an empty HMAC key", QByteArray(), "GMP-3 istek"},
        {"16-byte secret (a pairing IV)", QByteArray(16, '\x01'), "GMP-3 anahtarlar"},
        {"32-byte secret", QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0") + QByteArray(16, '\x7f'),
         "GMP-3 anahtarlar"},
        {"256-byte secret longer than the HMAC block", QByteArray(256, '\xc3'), "GMP-3 istek"},
        {"secret with a zero byte", QByteArray("ab\0cd", 5), "GMP-3 istek"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray ours = prf(c.secret, c.label, seed);
        ASSERT_EQ(ours.size(), 32);
        EXPECT_EQ(ours.toHex(), test::openSslTlsPrf(c.secret, c.label + seed).toHex());
    }
}

}  // namespace
}  // namespace vimraext
