// Pairing cryptography end to end without a network: the library's key pair
// and derivation on one side, and on the other an ECR written here from the
// formulas alone (its own exponent with BIGNUM arithmetic, OpenSSL's TLS1-PRF,
// bare AES-256-CBC). Both must arrive at the same keys and key check value.
#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/key_agreement.h"
#include "reference_crypto.h"

#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <memory>

namespace vimraext {
namespace {

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BignumPtr bignum(const QByteArray& bigEndian)
{
    return BignumPtr(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bigEndian.constData()), bigEndian.size(), nullptr), BN_free);
}

QByteArray bytesOf(const BIGNUM* number, int width = 0)
{
    const int size = width > 0 ? width : BN_num_bytes(number);
    QByteArray out(size, '\0');
    BN_bn2binpad(number, reinterpret_cast<unsigned char*>(out.data()), size);
    return out;
}

// The ECR's side of the agreement, from y = g^x mod p and s = y_peer^x mod p.
class TestEcr {
public:
    explicit TestEcr(const DhGroup& group)
        : prime_(bignum(group.prime)), generator_(bignum(group.generator)), exponent_(BN_new(), BN_free)
    {
        BN_rand(exponent_.get(), 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    }

    QByteArray publicValue() const { return bytesOf(power(generator_.get()).get(), BN_num_bytes(prime_.get())); }

    // The shared value of the library's public value, padded to the prime's size.
    QByteArray paddedSecret(const QByteArray& libraryPublic) const
    {
        return bytesOf(power(bignum(libraryPublic).get()).get(), BN_num_bytes(prime_.get()));
    }

private:
    BignumPtr power(const BIGNUM* base) const
    {
        BignumPtr result(BN_new(), BN_free);
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
        BN_mod_exp(result.get(), base, exponent_.get(), prime_.get(), context.get());
        return result;
    }

    BignumPtr prime_;
    BignumPtr generator_;
    BignumPtr exponent_;
};

QByteArray withoutLeadingZeros(QByteArray bytes)
{
    while (!bytes.isEmpty() && bytes.at(0) == '\0') {
        bytes.remove(0, 1);
    }
    return bytes;
}

// The derivation as the ECR computes it.
MessageKeys ecrDerivation(const QByteArray& secret, const QByteArray& ecrNonce, const QByteArray& libraryNonce)
{
    const QByteArray seed = ecrNonce + libraryNonce;
    const QByteArray keysLabelText = "GMP-3 anahtarlar";
    const QByteArray master = test::openSslTlsPrf(secret, "GMP-3 istek" + seed);
    MessageKeys keys;
    keys.macKey = test::openSslTlsPrf(master, keysLabelText + seed);
    keys.pairingIv = test::openSslTlsPrf(keys.macKey, keysLabelText + seed).left(16);
    keys.cipherKey = test::openSslTlsPrf(keys.pairingIv, keysLabelText + seed);
    keys.keyCheckValue =
        test::openSslAes256Cbc(true, keys.cipherKey, "GMP-3 KEY CHECK BLOCK 0123456789", keys.pairingIv);
    return keys;
}

void expectSameKeys(const MessageKeys& library, const MessageKeys& ecr)
{
    EXPECT_EQ(library.macKey.toHex(), ecr.macKey.toHex());
    EXPECT_EQ(library.pairingIv.toHex(), ecr.pairingIv.toHex());
    EXPECT_EQ(library.cipherKey.toHex(), ecr.cipherKey.toHex());
    EXPECT_EQ(library.keyCheckValue.toHex(), ecr.keyCheckValue.toHex());
}

class KeyAgreement : public ::testing::Test {
protected:
    const DhGroup group_ = standardDhGroup();
    const QByteArray ecrNonce_ = QByteArray::fromHex("e0e1e2e3e4e5e6e7e8e9eaebecedeeef");
    const QByteArray libraryNonce_ = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");
};

TEST_F(KeyAgreement, BothSidesDeriveTheSameKeysAndCheckValue)
{
    ASSERT_EQ(group_.prime.size(), 256);
    ASSERT_EQ(group_.generator, QByteArray("\x02"));
    const DhKeyPair library = DhKeyPair::generate(group_.prime, group_.generator);
    ASSERT_TRUE(library.isValid());
    const TestEcr ecr(group_);

    const MessageKeys keys = deriveMessageKeys(library, ecr.publicValue(), ecrNonce_, libraryNonce_);
    const QByteArray ecrSecret = withoutLeadingZeros(ecr.paddedSecret(library.publicValue()));
    expectSameKeys(keys, ecrDerivation(ecrSecret, ecrNonce_, libraryNonce_));

    EXPECT_EQ(keys.macKey.size(), 32);
    EXPECT_EQ(keys.cipherKey.size(), 32);
    EXPECT_EQ(keys.keyCheckValue.size(), 32);
    EXPECT_EQ(keys.pairingIv, keys.keyCheckValue.right(16)) << "the IV is advanced by the check value";

    // The nonces are not interchangeable: the ECR nonce comes first in the seed.
    const MessageKeys swapped = deriveMessageKeys(library, ecr.publicValue(), libraryNonce_, ecrNonce_);
    EXPECT_NE(swapped.macKey, keys.macKey);
    EXPECT_NE(swapped.cipherKey, keys.cipherKey);
    EXPECT_NE(swapped.keyCheckValue, keys.keyCheckValue);
}

// The encrypted application digest of request 10 uses the advanced IV: the
// ECR decrypts it with its own chaining state to 32 pad bytes and the digest.
TEST_F(KeyAgreement, ApplicationDigestIsEncryptedUnderTheAdvancedIv)
{
    const DhKeyPair library = DhKeyPair::generate(group_.prime, group_.generator);
    const TestEcr ecr(group_);
    const MessageKeys keys = deriveMessageKeys(library, ecr.publicValue(), ecrNonce_, libraryNonce_);
    const QByteArray digest = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0");

    const QByteArray encrypted = aesCbcPadded(CipherDirection::Encrypt, keys.cipherKey, digest, keys.pairingIv);
    ASSERT_EQ(encrypted.size(), 64);
    const MessageKeys ecrKeys =
        ecrDerivation(withoutLeadingZeros(ecr.paddedSecret(library.publicValue())), ecrNonce_, libraryNonce_);
    QByteArray ecrIv = ecrKeys.pairingIv;
    EXPECT_EQ(test::openSslAes256Cbc(false, ecrKeys.cipherKey, encrypted, ecrIv), QByteArray(32, '\x20') + digest);

    // Encrypting with the derived, not yet advanced, IV gives another value.
    const QByteArray derivedIv =
        test::openSslTlsPrf(ecrKeys.macKey, "GMP-3 anahtarlar" + ecrNonce_ + libraryNonce_).left(16);
    EXPECT_NE(aesCbcPadded(CipherDirection::Encrypt, keys.cipherKey, digest, derivedIv), encrypted);
}

// A public value with a leading zero byte keeps it: DF EF 03 is exactly as
// long as the prime. About one key pair in 256 has one.
TEST_F(KeyAgreement, PublicValueIsPaddedToThePrimeLength)
{
    DhKeyPair library;
    for (int attempt = 0; attempt < 5000 && !library.isValid(); ++attempt) {
        DhKeyPair candidate = DhKeyPair::generate(group_.prime, group_.generator);
        ASSERT_EQ(candidate.publicValue().size(), 256);
        if (candidate.publicValue().at(0) == '\0') {
            library = std::move(candidate);
        }
    }
    ASSERT_TRUE(library.isValid()) << "no public value with a leading zero byte came up";

    // The ECR reads the padded value as the same number.
    const TestEcr ecr(group_);
    const QByteArray ecrSecret = withoutLeadingZeros(ecr.paddedSecret(library.publicValue()));
    EXPECT_EQ(library.sharedSecret(ecr.publicValue()), ecrSecret);
}

// A shared value with a leading zero byte gives a shorter secret, and the
// derivation uses it unpadded. About one ECR exponent in 256 gives one.
TEST_F(KeyAgreement, SharedSecretKeepsItsMinimalLength)
{
    const DhKeyPair library = DhKeyPair::generate(group_.prime, group_.generator);
    ASSERT_TRUE(library.isValid());
    for (int attempt = 0; attempt < 5000; ++attempt) {
        const TestEcr ecr(group_);
        const QByteArray padded = ecr.paddedSecret(library.publicValue());
        if (padded.at(0) != '\0') {
            continue;
        }
        const QByteArray secret = library.sharedSecret(ecr.publicValue());
        EXPECT_EQ(secret, withoutLeadingZeros(padded));
        EXPECT_LT(secret.size(), 256);
        const MessageKeys keys = deriveMessageKeys(library, ecr.publicValue(), ecrNonce_, libraryNonce_);
        expectSameKeys(keys, ecrDerivation(secret, ecrNonce_, libraryNonce_));
        EXPECT_NE(keys.macKey, ecrDerivation(padded, ecrNonce_, libraryNonce_).macKey);
        return;
    }
    FAIL() << "no shared value with a leading zero byte came up";
}

TEST_F(KeyAgreement, KeyPairFailsForUnusableGroups)
{
    struct Case {
        const char* name;
        QByteArray prime;
        QByteArray generator;
    };
    const Case cases[] = {
        {"empty prime", QByteArray(), QByteArray("\x02")},
        {"empty generator", group_.prime, QByteArray()},
        {"both empty", QByteArray(), QByteArray()},
        {"prime beyond the size the crypto library allows", QByteArray(1300, '\xff'), QByteArray("\x02")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DhKeyPair pair = DhKeyPair::generate(c.prime, c.generator);
        EXPECT_FALSE(pair.isValid());
        EXPECT_TRUE(pair.publicValue().isEmpty());
        EXPECT_TRUE(pair.sharedSecret(TestEcr(group_).publicValue()).isEmpty());
    }
}

TEST_F(KeyAgreement, SharedSecretRefusesUnacceptablePeerValues)
{
    const DhKeyPair library = DhKeyPair::generate(group_.prime, group_.generator);
    ASSERT_TRUE(library.isValid());
    BignumPtr p = bignum(group_.prime);
    BignumPtr pMinusOne(BN_dup(p.get()), BN_free);
    BN_sub_word(pMinusOne.get(), 1);
    BignumPtr pPlusOne(BN_dup(p.get()), BN_free);
    BN_add_word(pPlusOne.get(), 1);
    struct Case {
        const char* name;
        QByteArray peer;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"zero", QByteArray(256, '\0')},
        {"one", QByteArray("\x01")},
        {"p - 1", bytesOf(pMinusOne.get())},
        {"p", group_.prime},
        {"p + 1", bytesOf(pPlusOne.get())},
        {"longer than p", QByteArray(300, '\x7f')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(library.sharedSecret(c.peer).isEmpty());
    }

    // The derivation goes on with the empty secret.
    expectSameKeys(deriveMessageKeys(library, QByteArray("\x01"), ecrNonce_, libraryNonce_),
                   ecrDerivation(QByteArray(), ecrNonce_, libraryNonce_));
    expectSameKeys(deriveMessageKeys(DhKeyPair(), TestEcr(group_).publicValue(), ecrNonce_, libraryNonce_),
                   ecrDerivation(QByteArray(), ecrNonce_, libraryNonce_));
}

// The edges the loopback table of hostile ECRs cannot reach: 2 and p - 2 are
// the first and last values allowed, and 2048 bits is long enough.
TEST_F(KeyAgreement, ChecksAllowExactlyTwoToPMinusTwoAndPrimesOf2048Bits)
{
    const BignumPtr p = bignum(group_.prime);
    const auto pMinus = [&p](BN_ULONG delta) {
        BignumPtr value(BN_dup(p.get()), BN_free);
        BN_sub_word(value.get(), delta);
        return bytesOf(value.get());
    };
    QByteArray shortPrime = group_.prime;
    shortPrime[0] = static_cast<char>(shortPrime.at(0) & 0x7f);
    const QByteArray two("\x02");
    const struct {
        const char* name;
        KeyAgreementFault group;  // checkGroup({prime, generator})
        QByteArray prime;
        QByteArray generator;
    } groups[] = {
        {"generator 2", KeyAgreementFault::None, group_.prime, two},
        {"generator p - 2", KeyAgreementFault::None, group_.prime, pMinus(2)},
        {"generator p - 1", KeyAgreementFault::GeneratorOutOfRange, group_.prime, pMinus(1)},
        {"generator 0", KeyAgreementFault::GeneratorOutOfRange, group_.prime, QByteArray(1, '\0')},
        {"prime with a leading zero byte", KeyAgreementFault::None, QByteArray(1, '\0') + group_.prime, two},
        {"prime of 2047 bits", KeyAgreementFault::PrimeTooShort, shortPrime, two},
        {"prime 0", KeyAgreementFault::PrimeEven, QByteArray(256, '\0'), two},
    };
    for (const auto& c : groups) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkGroup({c.prime, c.generator}), c.group);
    }
    EXPECT_EQ(checkPeerPublic(group_.prime, two), KeyAgreementFault::None);
    EXPECT_EQ(checkPeerPublic(group_.prime, pMinus(2)), KeyAgreementFault::None);
    EXPECT_EQ(checkPeerPublic(group_.prime, group_.prime), KeyAgreementFault::PeerPublicOutOfRange);
    EXPECT_EQ(checkPeerPublic(group_.prime, QByteArray(300, '\x7f')), KeyAgreementFault::PeerPublicOutOfRange);
}

TEST(RandomBytes, GivesTheCountAskedForAndFreshBytesEachTime)
{
    EXPECT_TRUE(randomBytes(0).isEmpty());
    const QByteArray first = randomBytes(16);
    ASSERT_EQ(first.size(), 16);
    EXPECT_NE(randomBytes(16), first);
}

}  // namespace
}  // namespace vimraext
