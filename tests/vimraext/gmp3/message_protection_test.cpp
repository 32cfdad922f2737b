/*
 * Checks how messages are encrypted and authenticated for a paired device, with the ECR's side
 * rebuilt here from the primitives. Sending pads the plaintext, encrypts it, takes an HMAC of the
 * ciphertext and frames both as two elements; receiving undoes this and refuses a frame that fails
 * on the way. MessageProtection works on the record it was given, while free functions such as
 * prepareTlvElements and encryptData use the active device in the shared registry. The fixture
 * therefore stores a record and makes it active before each test.
 */
#include "ExtDevice/gmp3_util/message_protection.h"

#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "base/frame.h"
#include "test_bytes.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace vimraext;

namespace {

const char kLog[] = "libvimraext_log.txt";
const char kTrace[] = "libvimraext_trace.txt";
const QByteArray kSerial = "KQ0000000001";

PairingRecord pairedRecord(const QByteArray& serial)
{
    PairingRecord record;
    record.serialNumber = serial;
    // The two keys differ, so using one in place of the other would give wrong bytes and fail the
    // comparisons.
    record.macKey = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    record.cipherKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    record.libraryNonce = hex("00112233445566778899aabbccddeeff");
    // Longer than needed: only its first 16 bytes enter the IV.
    record.ecrNonce = hex("0f0e0d0c0b0a09080706050403020100 deadbeef");
    return record;
}

// The IV and envelope computed here from the primitives, as the ECR would.
QByteArray expectedIv()
{
    // Byte by byte XOR of libraryNonce with the first 16 bytes of ecrNonce: 00 ^ 0F = 0F, 11 ^ 0E
    // = 1F, up to FF ^ 00 = FF. It fits only records that carry the nonces of pairedRecord.
    return hex("0f1f2f3f4f5f6f7f8f9fafbfcfdfefff");
}

QByteArray envelopeFrame(const QByteArray& serial, const QByteArray& body)
{
    return buildFrame(serial, Direction::Response, kNoMessageType, body);
}

QByteArray envelopeBody(const QByteArray& ciphertext, const QByteArray& mac)
{
    return buildElement(ciphertextTag(), ciphertext) + buildElement(macTag(), mac);
}

QByteArray peerCiphertext(const PairingRecord& record, const QByteArray& padded)
{
    // aesCbc overwrites the IV it is given, so each message needs a fresh copy. padded must
    // already be a multiple of 16 bytes, as no padding is added here.
    QByteArray iv = expectedIv();
    return aesCbc(CipherDirection::Encrypt, record.cipherKey, padded, iv);
}

// A correctly protected answer whose padded plaintext is given as it is.
QByteArray peerFrame(const PairingRecord& record, const QByteArray& padded)
{
    const QByteArray ciphertext = peerCiphertext(record, padded);
    // The MAC covers the ciphertext bytes alone, without the tag and length in front of them.
    return envelopeFrame(record.serialNumber, envelopeBody(ciphertext, hmacSha256(record.macKey, ciphertext)));
}

QString withoutTimes(const QString& text)
{
    return QString(text).remove(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ")));
}

class MessageProtectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        removeWorkingFile(kLog);
        removeWorkingFile(kTrace);
        DeviceRegistry& devices = state().devices;
        devices.store(kSerial, record_);
        devices.setActiveSerial(kSerial);
        // 517 is set to be found again: parseTlvElements puts the detail code in its ERROR line,
        // and a refusal must leave it unchanged.
        setDetailCode(517);
    }
    void TearDown() override
    {
        // The state outlives the fixture, so a record or code left in it would reach the next
        // test.
        DeviceRegistry& devices = state().devices;
        devices.remove(kSerial);
        devices.setActiveSerial(QByteArray());
        setDetailCode(0);
    }

    // Must stay declared before protection_, which is built from it; members are initialised in
    // the order of declaration.
    const PairingRecord record_ = pairedRecord(kSerial);
    const MessageProtection protection_{record_};
};

TEST_F(MessageProtectionTest, ProtectedFrameIsTheEnvelopeOfTheEcr)
{
    // The sizes lie on both sides of the 32-byte padding step: 31 gets one byte of padding, 32
    // gets 32 and 33 gets 31.
    for (const int size : {1, 31, 32, 33, 100, 1000}) {
        const QByteArray plaintext(size, static_cast<char>(size));
        const QByteArray ciphertext = peerCiphertext(record_, padFront(plaintext));
        const QByteArray expected = buildFrame(kSerial, Direction::Request, kNoMessageType,
                                               envelopeBody(ciphertext, hmacSha256(record_.macKey, ciphertext)));
        // The IV follows from the record, so equal plaintext gives equal frames and the two ways
        // of sending can be compared byte for byte.
        EXPECT_EQ(protection_.protect(plaintext), expected) << size;
        EXPECT_EQ(prepareTlvElements(plaintext), expected) << size;
        EXPECT_EQ(encryptData(plaintext), ciphertext) << size;
        EXPECT_EQ(decryptData(ciphertext), plaintext) << size;

        QByteArray received;
        EXPECT_EQ(parseTlvElements(expected, &received), 0) << size;
        EXPECT_EQ(received, plaintext) << size;
    }
    EXPECT_EQ(hmacOfData("data"), hmacSha256(record_.macKey, "data"));
    EXPECT_EQ(readWorkingFile(kLog), QString());
}

TEST_F(MessageProtectionTest, NothingToProtect)
{
    EXPECT_TRUE(protection_.protect(QByteArray()).isEmpty());
    EXPECT_TRUE(prepareTlvElements(QByteArray()).isEmpty());
    EXPECT_TRUE(encryptData(QByteArray()).isEmpty());
    // A ciphertext too long for its element is not sent as a frame holding only the MAC.
    EXPECT_TRUE(protection_.protect(QByteArray(65535, 'x')).isEmpty());

    PairingRecord shortNonce = record_;
    // The IV needs 16 bytes of this nonce; with 15 there is no IV, and protect gives up with an
    // empty frame.
    shortNonce.ecrNonce = shortNonce.ecrNonce.left(15);
    EXPECT_TRUE(messageIv(shortNonce).isEmpty());
    EXPECT_TRUE(MessageProtection(shortNonce).protect("x").isEmpty());
    EXPECT_EQ(messageIv(record_), expectedIv());

    state().devices.remove(kSerial);
    EXPECT_TRUE(prepareTlvElements("x").isEmpty());
}

TEST_F(MessageProtectionTest, RefusedAnswers)
{
    const QByteArray plaintext = "answer";
    const QByteArray ciphertext = peerCiphertext(record_, padFront(plaintext));
    const QByteArray mac = hmacSha256(record_.macKey, ciphertext);
    const QByteArray good = envelopeFrame(kSerial, envelopeBody(ciphertext, mac));
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.at(badCrc.size() - 1) ^ 0x10);
    QByteArray flippedMac = mac;
    flippedMac[31] = static_cast<char>(flippedMac.at(31) ^ 0x01);
    // Whole AES blocks but not a multiple of 32. Its MAC is right in the table below, so the
    // refusal comes from decryption.
    const QByteArray ciphertext48 = peerCiphertext(record_, QByteArray(48, '\x10'));

    // 5A 00 splits off as an element but does not parse, so it counts as foreign. DF E0 02 00
    // carries the ciphertext tag and leaves that value empty, which counts as missing. A body that
    // does not split yields no elements at all, so it ends as missing too, even with a good
    // envelope in front.
    struct Case {
        const char* name;
        QByteArray frame;
        UnprotectOutcome outcome;
        const char* otherLogLine;  // a codec line expected in the log, or null
    } cases[] = {
        {"MAC over the whole body",
         envelopeFrame(kSerial, buildElement(ciphertextTag(), ciphertext)
                                    + buildElement(macTag(), hmacSha256(record_.macKey,
                                                                        buildElement(ciphertextTag(), ciphertext)))),
         UnprotectOutcome::MacMismatch, nullptr},
        {"one MAC bit flipped", envelopeFrame(kSerial, envelopeBody(ciphertext, flippedMac)),
         UnprotectOutcome::MacMismatch, nullptr},
        {"MAC cut short", envelopeFrame(kSerial, envelopeBody(ciphertext, mac.left(31))), UnprotectOutcome::MacMismatch,
         nullptr},
        {"third element", envelopeFrame(kSerial, envelopeBody(ciphertext, mac) + buildElement(appDigestTag(), "x")),
         UnprotectOutcome::ForeignElement, nullptr},
        {"unparsable element", envelopeFrame(kSerial, envelopeBody(ciphertext, mac) + hex("5A 00")),
         UnprotectOutcome::ForeignElement, nullptr},
        {"no MAC", envelopeFrame(kSerial, buildElement(ciphertextTag(), ciphertext)), UnprotectOutcome::MissingElement,
         nullptr},
        {"empty ciphertext", envelopeFrame(kSerial, hex("DF E0 02 00") + buildElement(macTag(), mac)),
         UnprotectOutcome::MissingElement, nullptr},
        {"later empty ciphertext replaces the first",
         envelopeFrame(kSerial, envelopeBody(ciphertext, mac) + hex("DF E0 02 00")), UnprotectOutcome::MissingElement,
         nullptr},
        {"empty body", envelopeFrame(kSerial, QByteArray()), UnprotectOutcome::MissingElement, nullptr},
        {"body that does not split", envelopeFrame(kSerial, envelopeBody(ciphertext, mac) + hex("DF E0 02 83 00")),
         UnprotectOutcome::MissingElement, nullptr},
        {"48-byte ciphertext",
         envelopeFrame(kSerial, envelopeBody(ciphertext48, hmacSha256(record_.macKey, ciphertext48))),
         UnprotectOutcome::NotDecryptable, nullptr},
        {"first pad byte 40 in 32 bytes", peerFrame(record_, QByteArray(1, '\x28') + QByteArray(31, 'p')),
         UnprotectOutcome::NotDecryptable, nullptr},
        {"serial of another device", peerFrame(pairedRecord("KQ0000000002"), padFront(plaintext)),
         UnprotectOutcome::FrameInvalid, "No Serial Match!\n"},
        {"one byte too many", good + 'x', UnprotectOutcome::FrameInvalid, nullptr},
        {"CRC", badCrc, UnprotectOutcome::FrameInvalid, "CRC is not equal: "},
        {"nothing", QByteArray(), UnprotectOutcome::FrameInvalid, nullptr},
    };
    for (const Case& c : cases) {
        removeWorkingFile(kLog);
        // Neither call may write to received when it refuses; the marker would be gone if
        // plaintext had been handed out.
        QByteArray received = "untouched";
        EXPECT_EQ(protection_.unprotect(c.frame, &received), c.outcome) << c.name;
        const int32_t result = parseTlvElements(c.frame, &received);
        EXPECT_EQ(result, resultOf(c.outcome)) << c.name;
        EXPECT_NE(result, 0) << c.name;
        EXPECT_EQ(received, QByteArray("untouched")) << c.name;
        EXPECT_EQ(detailCode(), 517) << c.name;

        const QString log = readWorkingFile(kLog);
        const QString errorLine = QStringLiteral("] ERROR: parseTlvElements - %1 / 517\n").arg(result);
        // Both calls have run by now, yet at most one ERROR line is expected: unprotect writes
        // none, and parseTlvElements does so only for outcomes that isRecorded accepts.
        EXPECT_EQ(log.count(QStringLiteral("ERROR")), isRecorded(c.outcome) ? 1 : 0) << c.name;
        EXPECT_EQ(log.contains(errorLine), isRecorded(c.outcome)) << c.name;
        if (c.otherLogLine != nullptr) {
            EXPECT_TRUE(log.startsWith(QString::fromLatin1(c.otherLogLine))) << c.name << ": " << log.toStdString();
        }
    }
    // Failures of the MAC or of decryption give 11; a bad frame, a foreign element or a missing
    // one gives 12.
    EXPECT_EQ(resultOf(UnprotectOutcome::MacMismatch), 11);
    EXPECT_EQ(resultOf(UnprotectOutcome::NotDecryptable), 11);
    EXPECT_EQ(resultOf(UnprotectOutcome::ForeignElement), 12);
    EXPECT_EQ(resultOf(UnprotectOutcome::MissingElement), 12);
    EXPECT_EQ(resultOf(UnprotectOutcome::FrameInvalid), 12);
}

TEST_F(MessageProtectionTest, PadCountsTheEcrMaySendAreAccepted)
{
    // F0 as a signed byte is -16, so like 00 it removes nothing, and the count byte itself stays
    // in the text: 32 bytes go in and 32 come out. The first case is 64 bytes long and loses the
    // 32 in front.
    struct Case {
        const char* name;
        QByteArray padded;
        QByteArray plaintext;
    } cases[] = {
        {"full pad block", QByteArray(32, '\x20') + QByteArray(32, 'p'), QByteArray(32, 'p')},
        {"zero count keeps everything", hex("00") + QByteArray(31, 'p'), hex("00") + QByteArray(31, 'p')},
        {"negative count keeps everything", hex("F0") + QByteArray(31, 'p'), hex("F0") + QByteArray(31, 'p')},
    };
    for (const Case& c : cases) {
        QByteArray received;
        EXPECT_EQ(parseTlvElements(peerFrame(record_, c.padded), &received), 0) << c.name;
        EXPECT_EQ(received, c.plaintext) << c.name;
    }
}

TEST_F(MessageProtectionTest, WithoutAnActiveDeviceEveryFrameFailsTheSerialCheck)
{
    const QByteArray frame = peerFrame(record_, padFront("answer"));
    // No record is stored under this serial, so the call by active device returns 12. Unlike a
    // frame from another device, it leaves nothing in the log.
    state().devices.setActiveSerial("KQ0000000009");
    QByteArray received;
    EXPECT_EQ(parseTlvElements(frame, &received), 12);
    EXPECT_EQ(readWorkingFile(kLog), QString());
    // A caller that holds the record itself still gets the answer.
    EXPECT_EQ(parseTlvElements(record_, frame, &received), 0);
    EXPECT_EQ(received, QByteArray("answer"));
}

TEST_F(MessageProtectionTest, StepsNestInTheTrace)
{
    QByteArray received;
    ASSERT_EQ(parseTlvElements(prepareTlvElements("x"), &received), 0);
    // An empty frame is refused before a MAC is computed, so its trace has only the outer pair.
    ASSERT_EQ(parseTlvElements(QByteArray(), &received), 12);
    // When receiving, hmacOfData comes before decryptData, the reverse of sending: the MAC is
    // computed over the ciphertext before anything is decrypted. Nested steps are indented by two
    // spaces.
    EXPECT_EQ(withoutTimes(readWorkingFile(kTrace)), QStringLiteral(">> prepareTlvElements\n"
                                                                    "  >> encryptData\n"
                                                                    "  << encryptData\n"
                                                                    "  >> hmacOfData\n"
                                                                    "  << hmacOfData\n"
                                                                    "<< prepareTlvElements\n"
                                                                    ">> parseTlvElements\n"
                                                                    "  >> hmacOfData\n"
                                                                    "  << hmacOfData\n"
                                                                    "  >> decryptData\n"
                                                                    "  << decryptData\n"
                                                                    "<< parseTlvElements\n"
                                                                    ">> parseTlvElements\n"
                                                                    "<< parseTlvElements\n"));

    removeWorkingFile(kTrace);
    EXPECT_EQ(protection_.unprotect(peerFrame(record_, padFront("x")), &received), UnprotectOutcome::Ok);
    EXPECT_EQ(readWorkingFile(kTrace), QString()) << "explicit-key protection writes no trace";
}

}  // namespace
