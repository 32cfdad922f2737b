// GMP-3 frames and TLV elements: building, checking and splitting them, the
// message-type and tag tables. Nothing here knows about keys.
//
// Frame: 2-byte length L (= frame size - 2), 12-byte serial padded with
// spaces, body, CRC-16/X-25 over serial and body (high byte first).
// Every multi-byte number is big-endian. None of these functions throws,
// blocks or hands out memory the caller must free.
#pragma once

#include "ExtDevice/gmp3_util/layer.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <cstdint>

namespace vimraext {

// Message codes index the message-type table; kNoMessageType means the body
// carries the payload directly (every protected frame, the pairing trigger).
constexpr int kNoMessageType = 12;
constexpr int kPairingStep1 = 8;
constexpr int kPairingStep2 = 9;
constexpr int kPairingStep3 = 10;

enum class Direction { Request, Response };

// Failure numbers of validateFrame.
constexpr int kFrameValid = 0;
constexpr int kFrameLengthMismatch = 4000;
constexpr int kFrameCrcMismatch = 4001;
constexpr int kFrameSerialMismatch = 4002;
constexpr int kFrameNoMessageType = 4003;

constexpr int kSerialLength = 12;
constexpr int kFrameHeaderSize = 2 + kSerialLength;   // length field and serial
constexpr int kFrameOverhead = kFrameHeaderSize + 2;  // ... and the CRC
constexpr int kMaxElementValue = 65535;

// ---- Tags -----------------------------------------------------------------

// Indexed tag tables; each lookup gives the 3-byte tag, or an empty array
// when the index is outside the table.
QByteArray headerTag(int index);    // DF 82 xx, 9 entries
QByteArray identityTag(int index);  // DF C1 xx, 23 entries
QByteArray securityTag(int index);  // DF EF xx, 13 entries (2 and 3 are both DF EF 03)

// Indices of the table entries the library uses.
enum HeaderTagIndex { kHeaderConstantOne = 1, kHeaderDate = 2, kHeaderTime = 3 };
enum IdentityTagIndex {
    kIdentityVendor = 6,         // DF C1 07
    kIdentityModel = 7,          // DF C1 08
    kIdentityMacText = 8,        // DF C1 09
    kIdentityEcrBrand = 9,       // DF C1 0A
    kIdentityEcrModel = 10,      // DF C1 0B
    kIdentityEcrSerial = 11,     // DF C1 0C
    kIdentityLibraryNonce = 12,  // DF C1 0D
    kIdentityEcrNonce = 13,      // DF C1 0E
};
enum SecurityTagIndex {
    kSecurityCertificate = 0,   // DF EF 01
    kSecurityNumberEF02 = 1,    // DF EF 02
    kSecurityPublicValue = 2,   // DF EF 03
    kSecurityResponseCode = 5,  // DF EF 06
    kSecurityValueEF09 = 7,     // DF EF 09
    kSecuritySignature = 8,     // DF EF 0A
    kSecurityVersion = 9,       // DF EF 0B
    kSecurityPrime = 10,        // DF EF 0C
    kSecurityGenerator = 11,    // DF EF 0D
    kSecurityKeyCheck = 12,     // DF EF 0E
};

// The four fixed envelope tags.
QByteArray ciphertextTag();      // DF E0 02: ciphertext of a protected payload
QByteArray macTag();             // DF E0 03: HMAC-SHA256 of that ciphertext
QByteArray appDigestTag();       // DF E0 04: encrypted application digest
QByteArray pairingTriggerTag();  // DF E0 05: pairing trigger, value "0"

// ---- Message types --------------------------------------------------------

// The 3-byte request / response type of a message code 0 to 11; empty otherwise.
QByteArray requestType(int code);
QByteArray responseType(int code);

struct MessageType {
    int code = kNoMessageType;  // kNoMessageType when nothing matched
    uint8_t directionFlag = 0;  // 1: response column, 0: request column
};
// Looks a 3-byte tag up, row by row, response type before request type.
MessageType messageTypeOf(const QByteArray& tag);

// ---- Elements -------------------------------------------------------------

// tag + length (1 byte up to 127, 81 xx up to 255, 82 xx xx up to 65535) +
// value; empty when the tag is empty or longer than 3 bytes, or the value is
// longer than 65535 bytes.
QByteArray buildElement(const QByteArray& tag, const QByteArray& value);
// Building elements in place, for a caller that fills the value itself
// (message protection encrypts straight into its frame): the bytes of an
// element, and its tag and length field written at out, which returns where
// the value goes. The tag has 1 to 3 bytes, the value at most 65535.
int elementSize(int tagSize, int valueSize);
char* putElementHeader(char* out, const QByteArray& tag, int valueSize);

// Appends what buildElement returns; appends nothing in its failure cases.
// Returns false when nothing could be appended.
bool appendElement(QByteArray& target, const QByteArray& tag, const QByteArray& value);

// Cuts data into whole elements (tag, length bytes and value each). An
// undecodable length or an element running past the end gives an empty list
// for the whole input. Elements with an empty value are kept.
QList<QByteArray> splitElements(const QByteArray& data);

struct ParsedElement {
    bool ok = false;
    QByteArray tag;    // set whenever a tag could be read, also when ok is false
    QByteArray value;  // empty unless ok
    int size = 0;      // bytes the element occupies
};
// One element read in place: tag and value point into the bytes read.
struct ElementView {
    bool complete = false;  // the length is decodable and the value lies within the bytes
    const char* tag = nullptr;
    int tagSize = 0;  // set whenever a tag could be read, also when not complete
    const char* value = nullptr;
    int valueSize = 0;
    int size = 0;  // bytes the whole element occupies, when complete
};
// The element starting at pos of data[0..size), under the rules of
// splitElements, without copying anything.
ElementView elementAt(const char* data, int size, int pos);

// Reads one element; fails on a missing tag, an undecodable or zero length,
// or a value running past the end of the given bytes.
ParsedElement parseElement(const QByteArray& element);

// Ordered elements received in answers, at most one per tag: storing a known
// tag replaces its value in place, a new tag is appended.
class ElementStore {
public:
    void store(const QByteArray& tag, const QByteArray& value);
    // The value of the tag, or an empty array.
    QByteArray value(const QByteArray& tag) const;
    bool contains(const QByteArray& tag) const;
    int size() const { return elements_.size(); }
    void clear() { elements_.clear(); }

private:
    QList<QPair<QByteArray, QByteArray>> elements_;
};

// What validateFrame learns from a frame in parse mode. The pairing context
// embeds one; it is never shared between threads.
struct FrameParseState {
    int lastMessageCode = kNoMessageType;
    uint8_t directionFlag = 0;  // 1 when the type came from the response column
    ElementStore elements;      // inner elements of the message-type element
    QByteArray libraryNonce;    // last received DF C1 0D
    QByteArray ecrNonce;        // last received DF C1 0E
};

// ---- Frames ---------------------------------------------------------------

// CRC-16/X-25 of the bytes (reflected polynomial 0x8408, initial value and
// final XOR 0xFFFF): the check value of "123456789" is 0x906E.
uint16_t frameCrc(const char* data, int size);

// The complete frame for serial (padded with spaces or cut to 12 bytes).
// Code 12: the payload is the body as it is; codes 0 to 11: the body is one
// element tagged with the request or response type and holding the payload.
// Empty when the payload cannot be carried: a code above 12, a message-type
// element over its length limit, or a frame longer than its 16-bit length
// field can state. Such a frame would silently lose the payload.
QByteArray buildFrame(const QByteArray& serial, Direction direction, int code, const QByteArray& payload);

// A frame in two steps, for a caller that writes the body in place:
// frameWithBody gives a frame of bodySize body bytes (at kFrameHeaderSize)
// with length field and serial written, or an empty array when the length
// field cannot state its size; sealFrame writes the CRC once the body is in.
QByteArray frameWithBody(const QByteArray& serial, int bodySize);
void sealFrame(QByteArray& frame);

// Checks length, CRC ("CRC is not equal: %X != %X" logged, received first)
// and, when expectedSerial is not empty, the serial ("No Serial Match!"
// logged). Returns kFrameValid or the failure number of the first failing check.
int validateFrame(const QByteArray& frame, const QByteArray& expectedSerial);

// Parse mode: the same checks, then the first message-type element of the
// body: its code and direction go to state, every inner element with a
// non-empty value to state->elements, DF C1 0D / DF C1 0E also to the
// nonces. kFrameNoMessageType when the body has no message-type element.
// state->lastMessageCode is reset to 12 first, whatever the outcome. A null
// state gives the checks alone, as the two-argument form.
int validateFrame(const QByteArray& frame, const QByteArray& expectedSerial, FrameParseState* state);

// The body (bytes 14 to size - 3) of a frame that passed validateFrame.
QByteArray frameBody(const QByteArray& frame);

}  // namespace vimraext
