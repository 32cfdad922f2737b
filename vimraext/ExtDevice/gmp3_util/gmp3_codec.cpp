/*
 * Builds and checks GMP-3 frames and the tag-length-value elements inside them. For sending,
 * buildFrame wraps the payload in a message-type element, frameWithBody lays out length and
 * serial, and sealFrame adds the CRC last because it covers the serial and the body. For
 * receiving, checkFrame tests length, CRC and serial; validateFrame then looks for the first known
 * message type and puts its inner elements into the caller's FrameParseState. Element decoding
 * goes through elementAt, which checks each length against the buffer. Results travel in return
 * values and that state object, and the tables here are constant.
 */
#include "ExtDevice/gmp3_util/gmp3_codec.h"

#include "base/frame.h"

#include <QString>

#include <array>
#include <cstring>

namespace vimraext {

namespace {

using Tag = unsigned char[3];

// The position in this table is the index that headerTag takes, so inserting or reordering rows
// changes what callers get.
const Tag kHeaderTags[] = {
    {0xDF, 0x82, 0x04}, {0xDF, 0x82, 0x08}, {0xDF, 0x82, 0x09}, {0xDF, 0x82, 0x0A}, {0xDF, 0x82, 0x0B},
    {0xDF, 0x82, 0x0D}, {0xDF, 0x82, 0x0E}, {0xDF, 0x82, 0x10}, {0xDF, 0x82, 0x11},
};

// Indexed like the header table. storeInnerElements also picks its two nonce tags from here by
// index.
const Tag kIdentityTags[] = {
    {0xDF, 0xC1, 0x01}, {0xDF, 0xC1, 0x02}, {0xDF, 0xC1, 0x03}, {0xDF, 0xC1, 0x04}, {0xDF, 0xC1, 0x05},
    {0xDF, 0xC1, 0x06}, {0xDF, 0xC1, 0x07}, {0xDF, 0xC1, 0x08}, {0xDF, 0xC1, 0x09}, {0xDF, 0xC1, 0x0A},
    {0xDF, 0xC1, 0x0B}, {0xDF, 0xC1, 0x0C}, {0xDF, 0xC1, 0x0D}, {0xDF, 0xC1, 0x0E}, {0xDF, 0xC1, 0x11},
    {0xDF, 0xC1, 0x12}, {0xDF, 0xC1, 0x13}, {0xDF, 0xC1, 0x14}, {0xDF, 0xC1, 0x15}, {0xDF, 0xC1, 0x16},
    {0xDF, 0xC1, 0x17}, {0xDF, 0xC1, 0x18}, {0xDF, 0xC1, 0x19},
};

const Tag kSecurityTags[] = {
    {0xDF, 0xEF, 0x01}, {0xDF, 0xEF, 0x02}, {0xDF, 0xEF, 0x03}, {0xDF, 0xEF, 0x03}, {0xDF, 0xEF, 0x04},
    {0xDF, 0xEF, 0x06}, {0xDF, 0xEF, 0x07}, {0xDF, 0xEF, 0x09}, {0xDF, 0xEF, 0x0A}, {0xDF, 0xEF, 0x0B},
    {0xDF, 0xEF, 0x0C}, {0xDF, 0xEF, 0x0D}, {0xDF, 0xEF, 0x0E},
};

// In each row the two tags differ only in the second byte: 88 pairs with 8C and 8A with 8E.
struct MessageTypeRow {
    Tag request;
    Tag response;
};

// Indexed by message code; code 12 has no row.
const MessageTypeRow kMessageTypes[] = {
    {{0xFF, 0x88, 0x01}, {0xFF, 0x8C, 0x01}}, {{0xFF, 0x88, 0x02}, {0xFF, 0x8C, 0x02}},
    {{0xFF, 0x88, 0x03}, {0xFF, 0x8C, 0x03}}, {{0xFF, 0x88, 0x04}, {0xFF, 0x8C, 0x04}},
    {{0xFF, 0x88, 0x05}, {0xFF, 0x8C, 0x05}}, {{0xFF, 0x88, 0x06}, {0xFF, 0x8C, 0x06}},
    {{0xFF, 0x88, 0x07}, {0xFF, 0x8C, 0x07}}, {{0xFF, 0x88, 0x08}, {0xFF, 0x8C, 0x08}},
    {{0xFF, 0x8A, 0x60}, {0xFF, 0x8E, 0x60}}, {{0xFF, 0x8A, 0x62}, {0xFF, 0x8E, 0x62}},
    {{0xFF, 0x8A, 0x63}, {0xFF, 0x8E, 0x63}}, {{0xFF, 0x8A, 0x64}, {0xFF, 0x8E, 0x64}},
};

constexpr int kMessageTypeRows = static_cast<int>(sizeof(kMessageTypes) / sizeof(kMessageTypes[0]));
// Reading accepts tags of up to four bytes, although buildElement writes at most three.
constexpr int kMaxTagBytes = 4;

QByteArray tagBytes(const Tag& tag)
{
    return QByteArray(reinterpret_cast<const char*>(tag), 3);
}

// Compared in place: looking a tag up in a table builds no array per row.
bool isTag(const QByteArray& bytes, const Tag& tag)
{
    return bytes.size() == 3 && std::memcmp(bytes.constData(), tag, 3) == 0;
}

// The compiler deduces N from the table passed in, so the bounds check follows when rows are
// added. An index out of range gives an empty tag, which buildElement refuses.
template <size_t N> QByteArray tableTag(const Tag (&table)[N], int index)
{
    if (index < 0 || static_cast<size_t>(index) >= N) {
        return QByteArray();
    }
    return tagBytes(table[index]);
}

// Going through uint8_t keeps bytes from 0x80 up positive where char is signed; as a negative
// number, 0x82 would break the length arithmetic and table lookups.
uint8_t byteAt(const char* data, int pos)
{
    return static_cast<uint8_t>(data[pos]);
}

uint8_t byteAt(const QByteArray& data, int pos)
{
    return byteAt(data.constData(), pos);
}

// Length of the tag starting at pos: bytes with the top bit set continue it,
// the fourth byte ends it whatever its top bit. 0 when pos is at the end.
int readTagLength(const char* data, int size, int pos)
{
    // DF 82 04 has length 3: the top bit is set in DF and 82 and clear in 04. A tag cut off by the
    // end of the data yields the bytes that are there, and the length read after it then fails.
    int length = 0;
    while (pos + length < size && length < kMaxTagBytes) {
        const bool continues = (byteAt(data, pos + length) & 0x80) != 0;
        ++length;
        if (!continues) {
            break;
        }
    }
    return length;
}

struct ElementLength {
    bool decodable = false;
    int value = 0;
    int fieldSize = 0;  // bytes of the length field itself
};

// Below 0x80 the first byte is the length itself; 81 and 82 announce one or two length bytes, most
// significant first. 05 gives 5, 81 C8 gives 200 and 82 01 2C gives 300. A long form need not be
// the shortest one, so 81 05 also gives 5.
ElementLength readLength(const char* data, int size, int pos)
{
    ElementLength length;
    if (pos >= size) {
        return length;
    }
    const uint8_t first = byteAt(data, pos);
    if (first < 0x80) {
        return {true, first, 1};
    }
    // 80 and everything from 83 up are refused, which limits a value to 65535 bytes.
    if (first != 0x81 && first != 0x82) {
        return length;
    }
    const int extraBytes = first - 0x80;
    if (pos + extraBytes >= size) {
        return length;
    }
    int value = 0;
    for (int i = 1; i <= extraBytes; ++i) {
        value = value * 256 + byteAt(data, pos + i);
    }
    // Zero is accepted only in its short form 00; 81 00 and 82 00 00 are not decodable.
    if (value == 0) {
        return length;
    }
    return {true, value, 1 + extraBytes};
}

// CRC-16/X-25 eight bytes at a time ("slicing by eight"): table 0 holds the
// register after shifting the byte value i through the reflected polynomial
// 0x8408 bit by bit; table k the same followed by k zero bytes. Eight
// independent lookups per eight bytes instead of a chain of eight.
constexpr int kCrcSlices = 8;
using CrcTables = std::array<std::array<uint16_t, 256>, kCrcSlices>;

// Evaluated at compile time for kCrcTables. Table 0 must be complete before the others, because
// each further table is worked out from it and the table before.
constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
        tables[0][value] = static_cast<uint16_t>(crc);
    }
    for (int slice = 1; slice < kCrcSlices; ++slice) {
        for (unsigned value = 0; value < 256; ++value) {
            const uint16_t previous = tables[slice - 1][value];
            // Pushes the previous entry through one more zero byte, using the same step as the
            // byte-wise loop in frameCrc.
            tables[slice][value] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

// Returns the position after the two bytes, so that writes can be chained.
char* putBigEndian16(char* out, uint16_t value)
{
    out[0] = static_cast<char>(value >> 8);
    out[1] = static_cast<char>(value & 0xFF);
    return out + 2;
}

// Must agree with the forms putElementHeader writes, or elements would not fit their buffers. 127
// needs one byte, 128 and 255 need two, 256 needs three.
int lengthFieldSize(int valueSize)
{
    return valueSize > 255 ? 3 : valueSize > 127 ? 2 : 1;
}

// The caller makes sure that two bytes are available at pos.
uint16_t bigEndian16At(const QByteArray& data, int pos)
{
    return static_cast<uint16_t>(byteAt(data, pos) << 8 | byteAt(data, pos + 1));
}

// Compares the frame's serial field with the expected text the way a
// zero-terminated comparison of at most 12 bytes would.
bool serialMatches(const QByteArray& frame, const QByteArray& expected)
{
    for (int i = 0; i < kSerialLength; ++i) {
        const char received = frame.at(2 + i);
        const char wanted = i < expected.size() ? expected.at(i) : '\0';
        if (received != wanted) {
            return false;
        }
        if (received == '\0') {
            return true;
        }
    }
    return true;
}

int checkFrame(const QByteArray& frame, const QByteArray& expectedSerial)
{
    // A frame too short for serial and CRC cannot be valid whatever its length field says.
    if (frame.size() < kFrameOverhead || frame.size() != bigEndian16At(frame, 0) + 2) {
        return kFrameLengthMismatch;
    }
    const uint16_t received = bigEndian16At(frame, frame.size() - 2);
    // Skips the two length bytes in front and the two CRC bytes at the end, which leaves the
    // serial and the body, the same range sealFrame uses.
    const uint16_t computed = frameCrc(frame.constData() + 2, frame.size() - 4);
    if (received != computed) {
        logLine(QString::asprintf("CRC is not equal: %X != %X", unsigned(received), unsigned(computed)));
        return kFrameCrcMismatch;
    }
    // An empty expected serial turns this check off. It comes after the CRC, so a mismatch is
    // reported only for a frame that arrived intact.
    if (!expectedSerial.isEmpty() && !serialMatches(frame, expectedSerial)) {
        logLine(QStringLiteral("No Serial Match!"));
        return kFrameSerialMismatch;
    }
    return kFrameValid;
}

// Stores what the message element contains and keeps copies of the two nonces in their own fields.
// If the value does not split cleanly, the list is empty and the state keeps what it had.
void storeInnerElements(const QByteArray& messageValue, FrameParseState* state)
{
    for (const QByteArray& element : splitElements(messageValue)) {
        const ParsedElement inner = parseElement(element);
        // parseElement is not ok for a zero-length value either, so such elements never reach the
        // store.
        if (!inner.ok) {
            continue;
        }
        state->elements.store(inner.tag, inner.value);
        if (isTag(inner.tag, kIdentityTags[kIdentityLibraryNonce])) {
            state->libraryNonce = inner.value;
        } else if (isTag(inner.tag, kIdentityTags[kIdentityEcrNonce])) {
            state->ecrNonce = inner.value;
        }
    }
}

}  // namespace

QByteArray headerTag(int index)
{
    return tableTag(kHeaderTags, index);
}
QByteArray identityTag(int index)
{
    return tableTag(kIdentityTags, index);
}
QByteArray securityTag(int index)
{
    return tableTag(kSecurityTags, index);
}

QByteArray ciphertextTag()
{
    return QByteArray("\xDF\xE0\x02", 3);
}
QByteArray macTag()
{
    return QByteArray("\xDF\xE0\x03", 3);
}
QByteArray appDigestTag()
{
    return QByteArray("\xDF\xE0\x04", 3);
}
QByteArray pairingTriggerTag()
{
    return QByteArray("\xDF\xE0\x05", 3);
}

// Gives an empty tag for a code without a row, which makes buildFrame fail instead of sending an
// untyped message.
QByteArray requestType(int code)
{
    if (code < 0 || code >= kMessageTypeRows) {
        return QByteArray();
    }
    return tagBytes(kMessageTypes[code].request);
}

QByteArray responseType(int code)
{
    if (code < 0 || code >= kMessageTypeRows) {
        return QByteArray();
    }
    return tagBytes(kMessageTypes[code].response);
}

// The reverse of requestType and responseType: FF 8E 60 gives code 8 with flag 1, FF 8A 60 gives
// code 8 with flag 0. An unlisted tag gives a default MessageType.
MessageType messageTypeOf(const QByteArray& tag)
{
    for (int code = 0; code < kMessageTypeRows; ++code) {
        if (isTag(tag, kMessageTypes[code].response)) {
            return {code, 1};
        }
        if (isTag(tag, kMessageTypes[code].request)) {
            return {code, 0};
        }
    }
    return MessageType();
}

// A 3-byte tag with a 200-byte value takes 3 + 2 + 200 = 205 bytes; with 300 bytes it takes 3 + 3
// + 300 = 306.
int elementSize(int tagSize, int valueSize)
{
    return tagSize + lengthFieldSize(valueSize) + valueSize;
}

// Writes the tag and length and returns where the value belongs. Nothing is checked here: out
// needs the room elementSize gives, and valueSize must fit in 16 bits.
char* putElementHeader(char* out, const QByteArray& tag, int valueSize)
{
    std::memcpy(out, tag.constData(), static_cast<size_t>(tag.size()));
    out += tag.size();
    if (valueSize > 255) {
        *out++ = '\x82';
        return putBigEndian16(out, static_cast<uint16_t>(valueSize));
    }
    if (valueSize > 127) {
        *out++ = '\x81';
    }
    *out++ = static_cast<char>(valueSize);
    return out;
}

QByteArray buildElement(const QByteArray& tag, const QByteArray& value)
{
    // An empty array signals refusal. An empty value is allowed and gives the tag followed by 00,
    // so a built element is never empty itself.
    if (tag.isEmpty() || tag.size() > 3 || value.size() > kMaxElementValue) {
        return QByteArray();
    }
    QByteArray element(elementSize(tag.size(), value.size()), Qt::Uninitialized);
    char* valueStart = putElementHeader(element.data(), tag, value.size());
    std::memcpy(valueStart, value.constData(), static_cast<size_t>(value.size()));
    return element;
}

// On refusal target keeps its content, because only an empty array is added to it.
bool appendElement(QByteArray& target, const QByteArray& tag, const QByteArray& value)
{
    const QByteArray element = buildElement(tag, value);
    target += element;
    return !element.isEmpty();
}

// The view points into data and copies nothing, so the buffer must outlive it and stay unchanged.
// pos must not lie beyond size. Tag and tag size are filled in even when complete stays false,
// which parseElement uses to report the tag of a damaged element.
ElementView elementAt(const char* data, int size, int pos)
{
    ElementView element;
    const int tagLength = readTagLength(data, size, pos);
    element.tag = data + pos;
    element.tagSize = tagLength;
    const ElementLength length = readLength(data, size, pos + tagLength);
    if (!length.decodable) {
        return element;
    }
    // The sum is kept in 64 bits so that adding pos below cannot overflow an int before it is
    // compared with the size.
    const int64_t total = static_cast<int64_t>(tagLength) + length.fieldSize + length.value;
    if (pos + total > size) {
        return element;
    }
    element.complete = true;
    element.size = static_cast<int>(total);
    element.value = data + pos + tagLength + length.fieldSize;
    element.valueSize = length.value;
    return element;
}

// All or nothing: one incomplete element discards those already found. An empty list therefore
// means either empty data or damaged data.
QList<QByteArray> splitElements(const QByteArray& data)
{
    QList<QByteArray> elements;
    int pos = 0;
    while (pos < data.size()) {
        const ElementView element = elementAt(data.constData(), data.size(), pos);
        if (!element.complete) {
            return QList<QByteArray>();
        }
        elements.append(data.mid(pos, element.size));
        // A complete element has at least one tag byte and one length byte, so pos moves forward
        // and the loop ends.
        pos += element.size;
    }
    return elements;
}

// Reads the first element and ignores bytes after it. The tag is set whenever there is one, but ok
// needs a complete element with a non-empty value, so callers must test ok before using value or
// size.
ParsedElement parseElement(const QByteArray& element)
{
    ParsedElement parsed;
    const ElementView view = elementAt(element.constData(), element.size(), 0);
    if (view.tagSize == 0) {
        return parsed;
    }
    parsed.tag = element.left(view.tagSize);
    if (!view.complete || view.valueSize == 0) {
        return parsed;
    }
    parsed.ok = true;
    parsed.value = QByteArray(view.value, view.valueSize);
    parsed.size = view.size;
    return parsed;
}

// Starts at FFFF and returns the inverted register. The nine characters 123456789 take one round
// of eight and one single step, and give the standard check value 906E.
uint16_t frameCrc(const char* data, int size)
{
    unsigned crc = 0xFFFF;
    int i = 0;
    for (; i + kCrcSlices <= size; i += kCrcSlices) {
        const auto at = [&](int k) { return byteAt(data, i + k); };
        // The 16-bit register affects only the first two bytes: its low half is combined with byte
        // 0 and its high half with byte 1. Byte 0 has seven more bytes behind it and so uses table
        // 7, while byte 7 has none and uses table 0.
        crc = kCrcTables[7][at(0) ^ (crc & 0xFF)] ^ kCrcTables[6][at(1) ^ (crc >> 8)] ^ kCrcTables[5][at(2)]
              ^ kCrcTables[4][at(3)] ^ kCrcTables[3][at(4)] ^ kCrcTables[2][at(5)] ^ kCrcTables[1][at(6)]
              ^ kCrcTables[0][at(7)];
    }
    // Handles the last zero to seven bytes one by one; the result is the same as if the whole data
    // had gone this way.
    for (; i < size; ++i) {
        crc = (crc >> 8) ^ kCrcTables[0][(crc ^ byteAt(data, i)) & 0xFF];
    }
    return static_cast<uint16_t>(~crc);
}

// Keeps one value per tag: storing a tag again replaces its value in place, and new tags go to the
// end.
void ElementStore::store(const QByteArray& tag, const QByteArray& value)
{
    for (auto& element : elements_) {
        if (element.first == tag) {
            element.second = value;
            return;
        }
    }
    elements_.append(qMakePair(tag, value));
}

// An absent tag and a stored empty value both give an empty array; contains tells them apart.
QByteArray ElementStore::value(const QByteArray& tag) const
{
    for (const auto& element : elements_) {
        if (element.first == tag) {
            return element.second;
        }
    }
    return QByteArray();
}

bool ElementStore::contains(const QByteArray& tag) const
{
    for (const auto& element : elements_) {
        if (element.first == tag) {
            return true;
        }
    }
    return false;
}

// Only the length and serial are filled in. The body and CRC bytes are uninitialised, so the
// caller must write the whole body and then call sealFrame. A serial that is too long is cut, and
// a short one is filled with spaces.
QByteArray frameWithBody(const QByteArray& serial, int bodySize)
{
    // kFrameOverhead counts the length field too, while the field's value does not, hence the 2
    // taken off here and added back for the array size. A total that does not fit in 16 bits gives
    // an empty array.
    const int lengthField = kFrameOverhead - 2 + bodySize;
    if (lengthField > 0xFFFF) {
        return QByteArray();
    }
    QByteArray frame(lengthField + 2, Qt::Uninitialized);
    char* serialField = putBigEndian16(frame.data(), static_cast<uint16_t>(lengthField));
    const int serialSize = qMin(serial.size(), kSerialLength);
    std::memcpy(serialField, serial.constData(), static_cast<size_t>(serialSize));
    std::memset(serialField + serialSize, ' ', static_cast<size_t>(kSerialLength - serialSize));
    return frame;
}

// Call this after the last change to serial or body, since any later edit makes the CRC wrong. The
// frame must come from frameWithBody or have the same layout.
void sealFrame(QByteArray& frame)
{
    char* end = frame.data() + frame.size();
    putBigEndian16(end - 2, frameCrc(frame.constData() + 2, frame.size() - 4));
}

QByteArray buildFrame(const QByteArray& serial, Direction direction, int code, const QByteArray& payload)
{
    QByteArray body;
    // Without a message type the payload goes into the frame as it is, so it must already consist
    // of whatever elements the receiver expects.
    if (code == kNoMessageType) {
        body = payload;
    } else {
        const QByteArray type = direction == Direction::Request ? requestType(code) : responseType(code);
        // Fails for a code without a row, whose type is empty, and for a payload above
        // kMaxElementValue.
        if (!appendElement(body, type, payload)) {
            return QByteArray();
        }
    }
    QByteArray frame = frameWithBody(serial, body.size());
    if (frame.isEmpty()) {
        return QByteArray();
    }
    std::memcpy(frame.data() + kFrameHeaderSize, body.constData(), static_cast<size_t>(body.size()));
    sealFrame(frame);
    return frame;
}

// Tests only length, CRC and serial, so a frame without a known message type still passes here.
int validateFrame(const QByteArray& frame, const QByteArray& expectedSerial)
{
    return checkFrame(frame, expectedSerial);
}

int validateFrame(const QByteArray& frame, const QByteArray& expectedSerial, FrameParseState* state)
{
    if (state == nullptr) {
        return checkFrame(frame, expectedSerial);
    }
    // Cleared before any check, so a rejected frame does not leave the code of an earlier message
    // behind. The stored elements and nonces are not cleared.
    state->lastMessageCode = kNoMessageType;
    const int result = checkFrame(frame, expectedSerial);
    if (result != kFrameValid) {
        return result;
    }
    // Elements that are empty or of unknown type are passed over. The first known message type
    // decides the result, and elements after it are not looked at. A body that does not split
    // gives no elements and ends in kFrameNoMessageType.
    for (const QByteArray& element : splitElements(frameBody(frame))) {
        const ParsedElement parsed = parseElement(element);
        if (!parsed.ok) {
            continue;
        }
        const MessageType type = messageTypeOf(parsed.tag);
        if (type.code == kNoMessageType) {
            continue;
        }
        state->lastMessageCode = type.code;
        state->directionFlag = type.directionFlag;
        storeInnerElements(parsed.value, state);
        return kFrameValid;
    }
    return kFrameNoMessageType;
}

// Cuts out what lies between the header and the CRC without validating either. A frame of exactly
// kFrameOverhead bytes has an empty body, the same result as for one that is too short.
QByteArray frameBody(const QByteArray& frame)
{
    if (frame.size() < kFrameOverhead) {
        return QByteArray();
    }
    return frame.mid(kFrameHeaderSize, frame.size() - kFrameOverhead);
}

}  // namespace vimraext
