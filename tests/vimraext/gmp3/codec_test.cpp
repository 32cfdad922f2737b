/*
 * Checks the frame codec against bytes assembled independently: a bitwise CRC and handFrame give
 * expected frames, and fixed hex strings give expected elements and tags. Data passes through in
 * layers: a payload becomes the value of a message-type element, that element becomes the body of
 * a frame, and validateFrame takes the frame apart again into a FrameParseState. Building refuses
 * bad input by returning an empty array, while validating returns a result code. Tests that call
 * validateFrame use the CodecTest fixture, because the log file is shared by the whole run.
 */
#include "ExtDevice/gmp3_util/gmp3_codec.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vimraext;

namespace {

const char kLog[] = "libvimraext_log.txt";

// Bitwise CRC-16/X-25, written from its definition, to check the frames against.
uint16_t referenceCrc(const QByteArray& data)
{
    // X-25 starts from all ones and complements the result at the end; without either step the
    // check value 0x906E would not come out.
    uint16_t crc = 0xFFFF;
    for (const char c : data) {
        // Where char is signed, 0xA5 would widen to 0xFFA5 without the cast and disturb the upper
        // half of crc as well.
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // Bits are taken lowest first, so the register shifts right and uses 0x8408, the
            // polynomial 0x1021 with its bits reversed.
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

QByteArray bigEndian16(uint16_t value)
{
    return QByteArray(1, static_cast<char>(value >> 8)) + static_cast<char>(value & 0xFF);
}

// A frame assembled by hand: length, 12 serial bytes, body, CRC.
QByteArray handFrame(const QByteArray& serial12, const QByteArray& body)
{
    const QByteArray covered = serial12 + body;
    // The length counts the two CRC bytes but not itself, and the CRC leaves the length out. With
    // an empty body, 12 + 0 + 2 = 14 is written as 00 0E and the frame is 16 bytes long.
    return bigEndian16(static_cast<uint16_t>(covered.size() + 2)) + covered + bigEndian16(referenceCrc(covered));
}

const QByteArray kSerial = "KQ0000000001";

class CodecTest : public testing::Test {
protected:
    // Tests that expect an empty log or exact lines would otherwise see what an earlier test in
    // the same run left behind.
    void SetUp() override { removeWorkingFile(kLog); }
};

TEST(Crc, ReferenceHasTheCheckValueOfTheFrameChecksum)
{
    EXPECT_EQ(referenceCrc("123456789"), 0x906E);
}

TEST(Crc, FrameCrcHasTheCheckValueAndAgreesWithTheReference)
{
    EXPECT_EQ(frameCrc("123456789", 9), 0x906E);
    QByteArray everyByte;
    for (int value = 0; value < 256; ++value) {
        everyByte.append(static_cast<char>(value));
    }
    // Every length up to a few words, so that each split between whole
    // words and a tail is met; then long runs.
    QList<QByteArray> inputs = {QByteArray(4099, '\xA5'), QByteArray(4099, '\0'), everyByte};
    // Offset 200 takes bytes from 0xC8 up, which all have the high bit set, so a sign extension
    // slip would show. The longest run ends at byte 239, inside the 256 available.
    for (int size = 0; size <= 40; ++size) {
        inputs.append(everyByte.mid(200, size));
    }
    for (const QByteArray& input : inputs) {
        EXPECT_EQ(frameCrc(input.constData(), input.size()), referenceCrc(input)) << input.size() << " bytes";
    }
}

TEST(BuildFrame, PadsOrCutsTheSerialAndChecksumsSerialAndBody)
{
    // serialField is the twelve bytes expected in the frame. Shorter serials are filled with
    // spaces on the right, and an empty one is not refused but becomes twelve spaces.
    struct Case {
        QByteArray serial;
        QByteArray serialField;
    } cases[] = {
        {"ABC", "ABC         "},
        {"ABCDEFGHIJKLMN", "ABCDEFGHIJKL"},
        {kSerial, kSerial},
        {"", "            "},
    };
    for (const Case& c : cases) {
        const QByteArray frame = buildFrame(c.serial, Direction::Request, kNoMessageType, QByteArray());
        EXPECT_EQ(frame, handFrame(c.serialField, QByteArray())) << c.serial.constData();
        EXPECT_EQ(frame.left(2), hex("00 0E"));
        EXPECT_EQ(frame.size(), 16);
    }
}

TEST(BuildFrame, WrapsThePayloadInTheMessageTypeOfTheDirection)
{
    const QByteArray payload = "abc";
    // The code picks the entry and the direction picks the table: request 8 is FF 8A 60, response
    // 10 is FF 8E 63. The 03 after the tag is the payload's length. With kNoMessageType the
    // payload stands bare as the body.
    EXPECT_EQ(buildFrame(kSerial, Direction::Request, 8, payload), handFrame(kSerial, hex("FF 8A 60 03") + payload));
    EXPECT_EQ(buildFrame(kSerial, Direction::Response, 10, payload), handFrame(kSerial, hex("FF 8E 63 03") + payload));
    EXPECT_EQ(buildFrame(kSerial, Direction::Request, 0, payload), handFrame(kSerial, hex("FF 88 01 03") + payload));
    EXPECT_EQ(buildFrame(kSerial, Direction::Request, kNoMessageType, payload), handFrame(kSerial, payload));
}

TEST(BuildFrame, RefusesWhatWouldLoseThePayload)
{
    // Neither 13 nor -1 is in the tables or equal to kNoMessageType. A bare payload would lack its
    // message type, so the result is empty.
    EXPECT_TRUE(buildFrame(kSerial, Direction::Request, 13, "x").isEmpty());
    EXPECT_TRUE(buildFrame(kSerial, Direction::Request, -1, "x").isEmpty());
    // The message-type element cannot hold more than 65535 bytes.
    EXPECT_TRUE(buildFrame(kSerial, Direction::Request, 8, QByteArray(65536, 'x')).isEmpty());
    // The 16-bit length field counts serial, body and CRC: 65521 body bytes is the most.
    EXPECT_EQ(buildFrame(kSerial, Direction::Request, kNoMessageType, QByteArray(65521, 'x')).size(), 65537);
    EXPECT_TRUE(buildFrame(kSerial, Direction::Request, kNoMessageType, QByteArray(65522, 'x')).isEmpty());
}

TEST(Element, LengthFormsAtTheirBoundaries)
{
    // Up to 127 bytes take one length byte, up to 255 take 81 and one byte, and larger values take
    // 82 and two bytes, high one first. Each change of form is tested on both sides.
    struct Case {
        int valueSize;
        QByteArray lengthField;
    } cases[] = {
        {0, hex("00")},      {1, hex("01")},         {127, hex("7F")},         {128, hex("81 80")},
        {255, hex("81 FF")}, {256, hex("82 01 00")}, {65535, hex("82 FF FF")},
    };
    const QByteArray tag = hex("DF E0 02");
    for (const Case& c : cases) {
        const QByteArray value(c.valueSize, 'v');
        const QByteArray element = buildElement(tag, value);
        EXPECT_EQ(element, tag + c.lengthField + value) << c.valueSize;
        const ParsedElement parsed = parseElement(element);
        // An empty value can be built but not parsed: buildElement gives DF E0 02 00, which
        // parseElement reports as not ok.
        EXPECT_EQ(parsed.ok, c.valueSize > 0) << c.valueSize;
        if (parsed.ok) {
            EXPECT_EQ(parsed.tag, tag);
            EXPECT_EQ(parsed.value, value);
            EXPECT_EQ(parsed.size, element.size());
        }
    }
}

TEST(Element, BuildRefusesBadTagsAndOversizeValues)
{
    EXPECT_TRUE(buildElement(QByteArray(), "v").isEmpty());
    // Four tag bytes are refused here, although parseElement reads FF FF FF FF as one tag.
    EXPECT_TRUE(buildElement(hex("DF E0 02 01"), "v").isEmpty());
    EXPECT_TRUE(buildElement(hex("DF E0 02"), QByteArray(65536, 'v')).isEmpty());
    EXPECT_EQ(buildElement(hex("5A"), "v"), hex("5A 01 76"));

    QByteArray target = "keep";
    EXPECT_FALSE(appendElement(target, QByteArray(), "v"));
    EXPECT_EQ(target, QByteArray("keep"));
    EXPECT_TRUE(appendElement(target, hex("5A"), "v"));
    EXPECT_EQ(target, QByteArray("keep") + hex("5A 01 76"));
}

TEST(Element, ParseReadsTagsByTheirContinuationBit)
{
    // In DF C1 0D the C1 has its high bit set, so another tag byte follows, and 0D has it clear,
    // so the tag ends there. The fourth byte ends a tag even with the bit set. On failure the tag
    // read so far is still reported, but size is 0, so a loop that steps by size must check ok
    // first or it would not advance.
    struct Case {
        const char* name;
        QByteArray element;
        bool ok;
        QByteArray tag;
        QByteArray value;
        int size;
    } cases[] = {
        {"one-byte tag", hex("5A 01 AA"), true, hex("5A"), hex("AA"), 3},
        {"three-byte tag", hex("DF C1 0D 02 AA BB"), true, hex("DF C1 0D"), hex("AA BB"), 6},
        {"fourth byte ends the tag", hex("FF FF FF FF 01 AA"), true, hex("FF FF FF FF"), hex("AA"), 6},
        {"trailing bytes not counted", hex("5A 01 AA BB CC"), true, hex("5A"), hex("AA"), 3},
        {"81 long form", hex("5A 81 01 AA"), true, hex("5A"), hex("AA"), 4},
        {"82 long form", hex("5A 82 00 01 AA"), true, hex("5A"), hex("AA"), 5},
        {"empty", QByteArray(), false, QByteArray(), QByteArray(), 0},
        {"tag only", hex("DF C1"), false, hex("DF C1"), QByteArray(), 0},
        {"zero length", hex("DF E0 02 00"), false, hex("DF E0 02"), QByteArray(), 0},
        {"81 announcing zero", hex("5A 81 00"), false, hex("5A"), QByteArray(), 0},
        {"82 announcing zero", hex("5A 82 00 00"), false, hex("5A"), QByteArray(), 0},
        {"83 form", hex("5A 83 00 00 01 AA"), false, hex("5A"), QByteArray(), 0},
        {"80 form", hex("5A 80 AA"), false, hex("5A"), QByteArray(), 0},
        {"long form cut off", hex("5A 82 01"), false, hex("5A"), QByteArray(), 0},
        {"value past the end", hex("5A 03 AA BB"), false, hex("5A"), QByteArray(), 0},
        {"long value past the end", hex("5A 82 FF FF AA"), false, hex("5A"), QByteArray(), 0},
    };
    for (const Case& c : cases) {
        const ParsedElement parsed = parseElement(c.element);
        EXPECT_EQ(parsed.ok, c.ok) << c.name;
        EXPECT_EQ(parsed.tag, c.tag) << c.name;
        EXPECT_EQ(parsed.value, c.value) << c.name;
        EXPECT_EQ(parsed.size, c.size) << c.name;
    }
}

TEST(SplitElements, TakesWholeElementsOrNothing)
{
    // The short form with length 00 counts as a whole element here, so empty stays in the list,
    // while 81 00 and 82 00 00 make the split fail. A failure also discards the good elements
    // before it: a followed by a lone DF gives an empty list, the same result as no data.
    const QByteArray a = hex("DF C1 0A 02 41 42");
    const QByteArray empty = hex("DF C1 0B 00");
    const QByteArray b = buildElement(hex("DF EF 01"), QByteArray(300, 'c'));
    struct Case {
        const char* name;
        QByteArray data;
        QList<QByteArray> elements;
    } cases[] = {
        {"nothing", QByteArray(), {}},
        {"three, one of them empty", a + empty + b, {a, empty, b}},
        {"undecodable length after good ones", a + b + hex("DF C1 0C 83 00 00 01 41"), {}},
        {"81 announcing zero", a + hex("5A 81 00"), {}},
        {"82 announcing zero", a + hex("5A 82 00 00"), {}},
        {"last element cut off", a + b.left(b.size() - 1), {}},
        {"a lone tag byte", a + hex("DF"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitElements(c.data), c.elements) << c.name;
    }
}

TEST(MessageTypes, TablesBothWays)
{
    EXPECT_EQ(requestType(0), hex("FF 88 01"));
    EXPECT_EQ(responseType(7), hex("FF 8C 08"));
    EXPECT_EQ(requestType(9), hex("FF 8A 62"));
    EXPECT_EQ(responseType(11), hex("FF 8E 64"));
    EXPECT_TRUE(requestType(kNoMessageType).isEmpty());
    EXPECT_TRUE(responseType(-1).isEmpty());

    // Going from code to tag and back also shows that no tag appears twice: if two codes, or a
    // request and a response, shared one, messageTypeOf could give back only one of them.
    for (int code = 0; code < kNoMessageType; ++code) {
        const MessageType request = messageTypeOf(requestType(code));
        const MessageType response = messageTypeOf(responseType(code));
        EXPECT_EQ(request.code, code);
        EXPECT_EQ(request.directionFlag, 0);
        EXPECT_EQ(response.code, code);
        EXPECT_EQ(response.directionFlag, 1);
    }
    // FF 8A 61 lies between the request tags of codes 8 and 9 but belongs to neither, and FF 8A is
    // just the start of both.
    EXPECT_EQ(messageTypeOf(hex("FF 8A 61")).code, kNoMessageType);
    EXPECT_EQ(messageTypeOf(hex("FF 8A")).code, kNoMessageType);
}

TEST(Tags, TablesAndTheNamedEntries)
{
    // Tags are looked up by position and cannot be computed from it: identity position 13 ends in
    // 0E but 14 ends in 11, and security positions 2 and 3 hold the same tag.
    EXPECT_EQ(headerTag(0), hex("DF 82 04"));
    EXPECT_EQ(headerTag(8), hex("DF 82 11"));
    EXPECT_TRUE(headerTag(9).isEmpty());
    EXPECT_TRUE(headerTag(-1).isEmpty());
    EXPECT_EQ(identityTag(13), hex("DF C1 0E"));
    EXPECT_EQ(identityTag(14), hex("DF C1 11"));
    EXPECT_EQ(identityTag(22), hex("DF C1 19"));
    EXPECT_TRUE(identityTag(23).isEmpty());
    EXPECT_EQ(securityTag(2), hex("DF EF 03"));
    EXPECT_EQ(securityTag(3), hex("DF EF 03"));
    EXPECT_TRUE(securityTag(13).isEmpty());

    // Pins the named positions to their bytes. If an entry were inserted into a table, names after
    // it would point at other tags and fail here.
    const std::vector<std::pair<QByteArray, const char*>> named = {
        {headerTag(kHeaderConstantOne), "DF 82 08"},
        {headerTag(kHeaderDate), "DF 82 09"},
        {headerTag(kHeaderTime), "DF 82 0A"},
        {identityTag(kIdentityVendor), "DF C1 07"},
        {identityTag(kIdentityModel), "DF C1 08"},
        {identityTag(kIdentityMacText), "DF C1 09"},
        {identityTag(kIdentityEcrBrand), "DF C1 0A"},
        {identityTag(kIdentityEcrModel), "DF C1 0B"},
        {identityTag(kIdentityEcrSerial), "DF C1 0C"},
        {identityTag(kIdentityLibraryNonce), "DF C1 0D"},
        {identityTag(kIdentityEcrNonce), "DF C1 0E"},
        {securityTag(kSecurityCertificate), "DF EF 01"},
        {securityTag(kSecurityNumberEF02), "DF EF 02"},
        {securityTag(kSecurityPublicValue), "DF EF 03"},
        {securityTag(kSecurityResponseCode), "DF EF 06"},
        {securityTag(kSecurityValueEF09), "DF EF 09"},
        {securityTag(kSecuritySignature), "DF EF 0A"},
        {securityTag(kSecurityVersion), "DF EF 0B"},
        {securityTag(kSecurityPrime), "DF EF 0C"},
        {securityTag(kSecurityGenerator), "DF EF 0D"},
        {securityTag(kSecurityKeyCheck), "DF EF 0E"},
        {ciphertextTag(), "DF E0 02"},
        {macTag(), "DF E0 03"},
        {appDigestTag(), "DF E0 04"},
        {pairingTriggerTag(), "DF E0 05"},
    };
    for (const auto& [tag, expected] : named) {
        EXPECT_EQ(tag, hex(expected)) << expected;
    }
}

TEST_F(CodecTest, ValidateFrameChecksLengthThenCrcThenSerial)
{
    const QByteArray good = buildFrame(kSerial, Direction::Response, 8, buildElement(hex("DF EF 06"), "00"));
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.at(badCrc.size() - 1) ^ 0x01);
    // Both the length and the CRC are wrong in this one, so the expected kFrameLengthMismatch
    // shows which check comes first.
    QByteArray badLengthAndCrc = badCrc + 'x';
    const QByteArray otherSerial = buildFrame("KQ0000000002", Direction::Response, 8, "x");
    const QByteArray shortSerial = buildFrame("KQ00", Direction::Response, 8, "x");

    // Two cases announce a length that agrees with the bytes present, 00 00 with nothing after it
    // and 00 02 with two bytes. They still fail as length mismatches, because 12 serial and 2 CRC
    // bytes cannot fit. An empty expectedSerial switches the serial check off.
    struct Case {
        const char* name;
        QByteArray frame;
        QByteArray expectedSerial;
        int result;
        const char* logged;  // the one line expected in the log, or null for none
    } cases[] = {
        {"good", good, kSerial, kFrameValid, nullptr},
        {"good, serial not checked", otherSerial, QByteArray(), kFrameValid, nullptr},
        {"one byte too many, length before CRC", badLengthAndCrc, kSerial, kFrameLengthMismatch, nullptr},
        {"one byte too few", good.left(good.size() - 1), kSerial, kFrameLengthMismatch, nullptr},
        {"empty", QByteArray(), kSerial, kFrameLengthMismatch, nullptr},
        {"only a length", hex("00 00"), kSerial, kFrameLengthMismatch, nullptr},
        {"too short for serial and CRC", hex("00 02 41 42"), kSerial, kFrameLengthMismatch, nullptr},
        {"CRC", badCrc, kSerial, kFrameCrcMismatch, "CRC is not equal: %X != %X\n"},
        {"serial", otherSerial, kSerial, kFrameSerialMismatch, "No Serial Match!\n"},
        // The expected serial is compared as text: unpadded it does not match the padded field.
        {"short serial unpadded", shortSerial, "KQ00", kFrameSerialMismatch, "No Serial Match!\n"},
        {"short serial padded", shortSerial, "KQ00        ", kFrameValid, nullptr},
    };
    const uint16_t receivedCrc = static_cast<uint16_t>(static_cast<uint8_t>(badCrc.at(badCrc.size() - 2)) << 8
                                                       | static_cast<uint8_t>(badCrc.at(badCrc.size() - 1)));
    // Skips the length in front and drops the CRC at the end, leaving serial and body. badCrc
    // shares these bytes with good, so the codec computes this value for it.
    const uint16_t computedCrc = referenceCrc(good.mid(2, good.size() - 4));
    for (const Case& c : cases) {
        removeWorkingFile(kLog);
        EXPECT_EQ(validateFrame(c.frame, c.expectedSerial), c.result) << c.name;
        FrameParseState state;
        // A code other than kNoMessageType goes in, so that the reset on failure can be seen.
        state.lastMessageCode = 3;
        const int parsed = validateFrame(c.frame, c.expectedSerial, &state);
        EXPECT_EQ(parsed, c.result) << c.name;
        if (parsed != kFrameValid) {
            EXPECT_EQ(state.lastMessageCode, kNoMessageType) << c.name;
            EXPECT_EQ(state.elements.size(), 0) << c.name;
        }
        // The log line names the received CRC before the computed one. The serial message has no
        // conversions, so the two extra arguments are ignored for it.
        const QString expectedLog =
            c.logged == nullptr ? QString() : QString::asprintf(c.logged, unsigned(receivedCrc), unsigned(computedCrc));
        // Each case calls validateFrame twice, without and with a state, and both calls log, hence
        // the doubled text.
        EXPECT_EQ(readWorkingFile(kLog), expectedLog + expectedLog) << c.name;
    }
}

TEST_F(CodecTest, EveryPrefixAndEveryFlippedBitIsRefused)
{
    const QByteArray good =
        buildFrame(kSerial, Direction::Response, 9, buildElement(hex("DF C1 0E"), QByteArray(16, 'n')));
    for (int size = 0; size < good.size(); ++size) {
        FrameParseState state;
        EXPECT_EQ(validateFrame(good.left(size), kSerial, &state), kFrameLengthMismatch) << size;
    }
    for (int pos = 0; pos < good.size(); ++pos) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray damaged = good;
            damaged[pos] = static_cast<char>(damaged.at(pos) ^ (1 << bit));
            // A flipped bit in the first two bytes breaks the length, and later ones are caught by
            // the CRC, which detects any single-bit error. The result code depends on the
            // position, so only validity is compared.
            EXPECT_NE(validateFrame(damaged, kSerial), kFrameValid) << pos << "/" << bit;
        }
    }
}

TEST_F(CodecTest, ParseModeTakesTheFirstMessageTypeElement)
{
    const QByteArray inner = buildElement(hex("DF EF 06"), "00") + buildElement(hex("DF C1 0D"), QByteArray(16, 'L'))
                             + buildElement(hex("DF C1 0E"), QByteArray(16, 'E')) + hex("DF C1 0A 00")
                             + buildElement(hex("DF EF 06"), "99");
    const QByteArray identityFirst = buildElement(hex("DF C1 0C"), kSerial);
    const QByteArray later = buildElement(responseType(10), buildElement(hex("DF EF 02"), "x"));
    const QByteArray body = identityFirst + buildElement(responseType(9), inner) + later;
    // The message types are already in the body, so none is added here. The direction found below
    // comes from the tag of response 9, not from this argument.
    const QByteArray frame = buildFrame(kSerial, Direction::Request, kNoMessageType, body);

    FrameParseState state;
    // Goes in before the call to show that a successful parse adds to the store and does not clear
    // it. A caller that wants this frame's elements alone must clear it first.
    state.elements.store(hex("DF EF 01"), "earlier");
    ASSERT_EQ(validateFrame(frame, kSerial, &state), kFrameValid);
    EXPECT_EQ(state.lastMessageCode, 9);
    EXPECT_EQ(state.directionFlag, 1);
    // The later DF EF 06 replaces the first; the empty DF C1 0A is not stored;
    // nothing of the identity element before or the message element after.
    EXPECT_EQ(state.elements.value(hex("DF EF 06")), QByteArray("99"));
    EXPECT_FALSE(state.elements.contains(hex("DF C1 0A")));
    EXPECT_FALSE(state.elements.contains(hex("DF C1 0C")));
    EXPECT_FALSE(state.elements.contains(hex("DF EF 02")));
    EXPECT_EQ(state.elements.value(hex("DF EF 01")), QByteArray("earlier"));
    // DF EF 01 from before the call, then DF EF 06, DF C1 0D and DF C1 0E; the replaced duplicate
    // counts once.
    EXPECT_EQ(state.elements.size(), 4);
    EXPECT_EQ(state.libraryNonce, QByteArray(16, 'L'));
    EXPECT_EQ(state.ecrNonce, QByteArray(16, 'E'));

    // Request column: direction 0.
    const QByteArray requestFrame =
        buildFrame(kSerial, Direction::Request, 8, buildElement(hex("DF C1 0E"), QByteArray()));
    ASSERT_EQ(validateFrame(requestFrame, kSerial, &state), kFrameValid);
    EXPECT_EQ(state.lastMessageCode, 8);
    EXPECT_EQ(state.directionFlag, 0);
    EXPECT_EQ(state.ecrNonce, QByteArray(16, 'E')) << "an empty nonce element is not copied";
}

TEST_F(CodecTest, ParseModeWithoutAMessageType)
{
    const QByteArray identityOnly =
        buildFrame(kSerial, Direction::Request, kNoMessageType, buildElement(hex("DF C1 0C"), kSerial));
    // A valid message-type element is lost when a later element cannot be split.
    const QByteArray spoiled =
        buildFrame(kSerial, Direction::Request, kNoMessageType,
                   buildElement(responseType(8), buildElement(hex("DF EF 06"), "00")) + hex("DF C1 0C 83 00 00 01 41"));
    // A message type whose element has an empty value does not parse and is skipped.
    const QByteArray emptyType = buildFrame(kSerial, Direction::Request, kNoMessageType, responseType(8) + hex("00"));
    for (const QByteArray& frame : {identityOnly, spoiled, emptyType}) {
        FrameParseState state;
        EXPECT_EQ(validateFrame(frame, kSerial), kFrameValid);
        // Length, CRC and serial are right, so the plain check passes; a missing message type
        // matters only when a state is given.
        EXPECT_EQ(validateFrame(frame, kSerial, &state), kFrameNoMessageType);
        EXPECT_EQ(state.lastMessageCode, kNoMessageType);
        EXPECT_EQ(state.elements.size(), 0);
    }
    EXPECT_EQ(readWorkingFile(kLog), QString());
}

TEST(ElementStore, ReplacesInPlaceAndAppendsNewTags)
{
    ElementStore store;
    store.store(hex("01"), "a");
    store.store(hex("02"), "b");
    store.store(hex("01"), "c");
    EXPECT_EQ(store.size(), 2);
    EXPECT_EQ(store.value(hex("01")), QByteArray("c"));
    EXPECT_EQ(store.value(hex("02")), QByteArray("b"));
    EXPECT_TRUE(store.value(hex("03")).isEmpty());
    EXPECT_FALSE(store.contains(hex("03")));
    store.clear();
    EXPECT_EQ(store.size(), 0);
}

TEST(FrameBody, IsWhatLiesBetweenSerialAndCrc)
{
    EXPECT_EQ(frameBody(buildFrame(kSerial, Direction::Request, kNoMessageType, "body")), QByteArray("body"));
    // Three bytes cannot hold serial and CRC, so there is no body to return.
    EXPECT_TRUE(frameBody(hex("00 01 02")).isEmpty());
}

}  // namespace
