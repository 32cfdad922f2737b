/*
 * Checks the HMAC, AES-CBC, padding and comparison primitives, in large part against published
 * vectors. aesCbc is the bare cipher: it wants whole 16-byte blocks and moves the caller's IV
 * forward. aesCbcPadded combines it with the padding of padFront and unpadFront and leaves the
 * caller's IV alone. Refused input comes back as an empty array.
 */
#include "ExtDevice/gmp3_util/crypto_primitives.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

using namespace vimraext;

namespace {

TEST(HmacSha256, Rfc4231)
{
    const QByteArray keyAa131(131, '\xAA');
    struct Case {
        const char* name;
        QByteArray key;
        QByteArray data;
        const char* mac;
    } cases[] = {
        {"1", QByteArray(20, '\x0B'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", QByteArray(20, '\xAA'), QByteArray(50, '\xDD'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xCD'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6 (key longer than a block)", keyAa131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7 (key and data longer than a block)", keyAa131,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hmacSha256(c.key, c.data), hex(c.mac)) << "test case " << c.name;
    }
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
const QByteArray kNistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kNistIv = hex("000102030405060708090a0b0c0d0e0f");
// Four blocks of 16 bytes, so that the chaining check can cut them after two.
const QByteArray kNistPlain = hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const QByteArray kNistCipher = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
                                   "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b");

TEST(AesCbc, NistVectorsLeaveTheLastCiphertextBlockInTheIv)
{
    struct Case {
        CipherDirection direction;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {CipherDirection::Encrypt, kNistPlain, kNistCipher},
        {CipherDirection::Decrypt, kNistCipher, kNistPlain},
    };
    for (const Case& c : cases) {
        QByteArray iv = kNistIv;
        EXPECT_EQ(aesCbc(c.direction, kNistKey, c.in, iv), c.out);
        // In both directions the last ciphertext block is left, because the next block is chained
        // to it. When decrypting, that is the end of the input, not of the output.
        EXPECT_EQ(iv, kNistCipher.right(16));

        // Two calls in a row continue the chain through the IV.
        QByteArray chained = kNistIv;
        // Kept in its own statement: the second call needs the IV that this one leaves, and the
        // order of two calls within one sum is not fixed.
        const QByteArray first = aesCbc(c.direction, kNistKey, c.in.left(32), chained);
        EXPECT_EQ(first + aesCbc(c.direction, kNistKey, c.in.mid(32), chained), c.out);
    }
}

TEST(AesCbc, RefusesWrongSizesAndLeavesTheIv)
{
    struct Case {
        const char* name;
        QByteArray key;
        QByteArray data;
        QByteArray iv;
    } cases[] = {
        {"key of 20 bytes", QByteArray(20, 'k'), kNistPlain, kNistIv},
        {"no key", QByteArray(), kNistPlain, kNistIv},
        {"IV of 15 bytes", kNistKey, kNistPlain, kNistIv.left(15)},
        {"data not a multiple of 16", kNistKey, kNistPlain.left(17), kNistIv},
        {"no data", kNistKey, QByteArray(), kNistIv},
    };
    for (const Case& c : cases) {
        for (const CipherDirection direction : {CipherDirection::Encrypt, CipherDirection::Decrypt}) {
            QByteArray iv = c.iv;
            EXPECT_TRUE(aesCbc(direction, c.key, c.data, iv).isEmpty()) << c.name;
            // A refused call must not move the IV, or the caller's chain would be out of step.
            EXPECT_EQ(iv, c.iv) << c.name;
        }
    }
    // 128-bit keys are AES-128 (F.2.1).
    QByteArray iv = kNistIv;
    EXPECT_EQ(aesCbc(CipherDirection::Encrypt, hex("2b7e151628aed2a6abf7158809cf4f3c"), kNistPlain.left(16), iv),
              hex("7649abac8119b246cee98e9b12e9197d"));
}

TEST(Padding, GoesInFrontToAMultipleOf32)
{
    struct Case {
        int size;
        // 32 minus the remainder of size divided by 32, so it is never 0: 100 leaves 4 and gets
        // 28, while 32 gets a whole extra 32. Without that extra block, unpadding would take the
        // first text byte for a count.
        int padLength;
    } cases[] = {{1, 31}, {31, 1}, {32, 32}, {33, 31}, {100, 28}, {128, 32}};
    for (const Case& c : cases) {
        const QByteArray plaintext(c.size, 'p');
        const QByteArray padded = padFront(plaintext);
        EXPECT_EQ(padded, QByteArray(c.padLength, static_cast<char>(c.padLength)) + plaintext) << c.size;
        EXPECT_EQ(unpadFront(padded), plaintext) << c.size;
    }
    // An empty text is refused and does not become a block of padding.
    EXPECT_TRUE(padFront(QByteArray()).isEmpty());
}

TEST(Padding, UnpadTakesTheFirstByteAsASignedCount)
{
    // The first byte is read as signed: 0x28 is 40, more than the 32 bytes present, so nothing is
    // left, while 0x80 is -128 and removes nothing. In 03 00 FF the 3 alone decides how much goes.
    struct Case {
        const char* name;
        QByteArray padded;
        QByteArray plaintext;
    } cases[] = {
        {"count larger than the text", QByteArray(1, '\x28') + QByteArray(31, 'p'), QByteArray()},
        {"count equal to the text", QByteArray(32, '\x20'), QByteArray()},
        {"other pad bytes unchecked", hex("03 00 FF") + "text", "text"},
        {"zero count removes nothing", hex("00") + "text", hex("00") + "text"},
        {"negative count removes nothing", hex("80") + "text", hex("80") + "text"},
        {"nothing", QByteArray(), QByteArray()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unpadFront(c.padded), c.plaintext) << c.name;
    }
}

TEST(AesCbcPadded, RoundTripKeepsTheCallersIv)
{
    const QByteArray iv = kNistIv;
    // Six bytes get 26 in front to make 32. The IV is const here, so both calls can start from the
    // same one.
    const QByteArray ciphertext = aesCbcPadded(CipherDirection::Encrypt, kNistKey, "digest", iv);
    EXPECT_EQ(ciphertext.size(), 32);
    EXPECT_EQ(iv, kNistIv);
    EXPECT_EQ(aesCbcPadded(CipherDirection::Decrypt, kNistKey, ciphertext, iv), QByteArray("digest"));
    // A 32-byte digest, as sent during pairing, gives 64 bytes.
    EXPECT_EQ(aesCbcPadded(CipherDirection::Encrypt, kNistKey, QByteArray(32, 'd'), iv).size(), 64);

    EXPECT_TRUE(aesCbcPadded(CipherDirection::Encrypt, kNistKey, QByteArray(), iv).isEmpty());
    EXPECT_TRUE(aesCbcPadded(CipherDirection::Decrypt, kNistKey, QByteArray(), iv).isEmpty());
    // 48 bytes are whole AES blocks but not a multiple of 32, the size that padding gives, so they
    // are refused.
    EXPECT_TRUE(aesCbcPadded(CipherDirection::Decrypt, kNistKey, kNistCipher.left(48), iv).isEmpty());
}

TEST(ConstantTimeCompare, EqualOnlyForSameSizeAndBytes)
{
    EXPECT_TRUE(equalInConstantTime("abc", "abc"));
    EXPECT_FALSE(equalInConstantTime("abc", "abd"));
    EXPECT_FALSE(equalInConstantTime("abc", "ab"));
    // Two empty arrays are equal, so a caller has to notice an absent value before comparing.
    EXPECT_TRUE(equalInConstantTime(QByteArray(), QByteArray()));
}

}  // namespace
