/*
 * Turns plaintext into protected frames and back with the keys, nonces and serial of one
 * PairingRecord. Sending runs through protect, which lays out the frame, encrypts inside it and
 * then authenticates the ciphertext; receiving runs through unprotect, which checks the frame,
 * splits its body, verifies the MAC and only then decrypts. Both directions derive the same IV
 * from the record's two nonces. The free functions at the end bind these steps to the active
 * device's record, so their callers must hold the API lock, while the parseTlvElements overload
 * taking a record works on the caller's own.
 */
#include "ExtDevice/gmp3_util/message_protection.h"

#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "base/frame.h"

#include <cstring>
#include <optional>

namespace vimraext {

namespace {

constexpr int kNonceSize = 16;

// A trace scope that exists only when tracing is on.
class OptionalTrace {
public:
    // The scope is opened here and closed when this object is destroyed, so a local declared first
    // in a step brackets the whole step, early returns included.
    OptionalTrace(MessageProtection::Tracing tracing, const char* name)
    {
        if (tracing == MessageProtection::Tracing::On) {
            scope_.emplace(name);
        }
    }

private:
    std::optional<TraceScope> scope_;
};

// A static object, because MessageProtection keeps a reference to its record and a temporary would
// be gone before the first step. Its empty serial makes unprotect end as FrameInvalid.
const PairingRecord& noRecord()
{
    static const PairingRecord empty;
    return empty;
}

// Only export bodies and the worker's connect step protect and read frames
// with the active device's keys; the worker's own reads use the published ones.
const PairingRecord& activeOrEmptyRecord()
{
    // The returned reference may point into the shared device state, so the caller must keep the
    // lock for as long as it uses the result.
    assumeApiLockHeld();
    const PairingRecord* record = activeRecordLocked();
    return record != nullptr ? *record : noRecord();
}

MessageProtection activeProtection()
{
    return MessageProtection(activeOrEmptyRecord(), MessageProtection::Tracing::On);
}

}  // namespace

// Leaves iv untouched on failure, and needs room for 16 bytes. Nonces longer than 16 bytes are
// accepted, with the surplus ignored.
bool messageIvInto(const PairingRecord& record, unsigned char* iv)
{
    if (record.libraryNonce.size() < kNonceSize || record.ecrNonce.size() < kNonceSize) {
        return false;
    }
    for (int i = 0; i < kNonceSize; ++i) {
        // The chars are promoted to int before the XOR, and the cast keeps the low byte: 0xF0 and
        // 0x0F give 0xFF whether or not char is signed.
        iv[i] = static_cast<unsigned char>(record.libraryNonce.at(i) ^ record.ecrNonce.at(i));
    }
    return true;
}

QByteArray messageIv(const PairingRecord& record)
{
    unsigned char iv[kNonceSize];
    return messageIvInto(record, iv) ? QByteArray(reinterpret_cast<const char*>(iv), kNonceSize) : QByteArray();
}

int32_t resultOf(UnprotectOutcome outcome)
{
    switch (outcome) {
    case UnprotectOutcome::Ok: return VIMRAEXT_OK;
    case UnprotectOutcome::MacMismatch:
    case UnprotectOutcome::NotDecryptable: return VIMRAEXT_PROTECTION_FAILED;
    case UnprotectOutcome::FrameInvalid:
    case UnprotectOutcome::ForeignElement:
    case UnprotectOutcome::MissingElement: return VIMRAEXT_BAD_FRAME;
    }
    // Reached only by a value outside the enumerators; it is treated like a malformed frame.
    return VIMRAEXT_BAD_FRAME;
}

bool isRecorded(UnprotectOutcome outcome)
{
    return outcome != UnprotectOutcome::Ok && outcome != UnprotectOutcome::FrameInvalid;
}

MessageProtection::MessageProtection(const PairingRecord& record, Tracing tracing) : record_(record), tracing_(tracing)
{}

QByteArray MessageProtection::encrypt(const QByteArray& plaintext) const
{
    // The buffer starts uninitialised, so it is handed out only after encryptInPlace has
    // succeeded.
    QByteArray ciphertext(paddedSize(plaintext.size()), Qt::Uninitialized);
    padFrontInto(plaintext.constData(), plaintext.size(), ciphertext.data());
    return encryptInPlace(ciphertext.data(), ciphertext.size()) ? ciphertext : QByteArray();
}

// The buffer must already hold padded text; the ciphertext replaces it at the same length. A size
// of 0 fails before the cipher is called.
bool MessageProtection::encryptInPlace(char* padded, int size) const
{
    const OptionalTrace trace(tracing_, "encryptData");
    unsigned char iv[kNonceSize];
    auto* text = reinterpret_cast<unsigned char*>(padded);
    return size > 0 && messageIvInto(record_, iv)
           && aesCbcBytes(CipherDirection::Encrypt, record_.cipherKey, text, size, text, iv);
}

QByteArray MessageProtection::decrypt(const QByteArray& ciphertext) const
{
    return decrypt(reinterpret_cast<const unsigned char*>(ciphertext.constData()), ciphertext.size());
}

QByteArray MessageProtection::decrypt(const unsigned char* ciphertext, int size) const
{
    const OptionalTrace trace(tracing_, "decryptData");
    unsigned char iv[kNonceSize];
    if (!messageIvInto(record_, iv)) {
        return QByteArray();
    }
    return decryptAndUnpad(record_.cipherKey, ciphertext, size, iv);
}

QByteArray MessageProtection::hmac(const QByteArray& data) const
{
    QByteArray mac(kHmacSize, Qt::Uninitialized);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    return hmacInto(bytes, data.size(), reinterpret_cast<unsigned char*>(mac.data())) ? mac : QByteArray();
}

// mac must have room for kHmacSize bytes. Unlike the cipher steps this one needs no nonces.
bool MessageProtection::hmacInto(const unsigned char* data, int size, unsigned char* mac) const
{
    const OptionalTrace trace(tracing_, "hmacOfData");
    return hmacSha256Bytes(record_.macKey, data, static_cast<size_t>(size), mac);
}

// The frame is laid out first and filled in place: the padded plaintext is
// encrypted where the ciphertext element's value goes, the MAC is computed
// into its own element, and nothing is copied between frame, elements and
// cipher buffers.
QByteArray MessageProtection::protect(const QByteArray& plaintext) const
{
    const OptionalTrace trace(tracing_, "prepareTlvElements");
    static const QByteArray kCiphertextTag = ciphertextTag();
    static const QByteArray kMacTag = macTag();
    const int ciphertextSize = paddedSize(plaintext.size());
    // A ciphertext too long for its element would leave a frame holding only
    // the MAC; such a frame is not sent at all.
    if (ciphertextSize == 0 || ciphertextSize > kMaxElementValue) {
        return QByteArray();
    }
    // Both elements are counted before anything is written, because the pointers taken into the
    // frame below stay valid only while it is not resized.
    QByteArray frame = frameWithBody(record_.serialNumber, elementSize(kCiphertextTag.size(), ciphertextSize)
                                                               + elementSize(kMacTag.size(), kHmacSize));
    if (frame.isEmpty()) {
        return QByteArray();
    }
    char* ciphertext = putElementHeader(frame.data() + kFrameHeaderSize, kCiphertextTag, ciphertextSize);
    padFrontInto(plaintext.constData(), plaintext.size(), ciphertext);
    // Encryption has to precede the MAC, which covers the ciphertext. On failure the frame, still
    // holding padded plaintext, is dropped rather than returned.
    if (!encryptInPlace(ciphertext, ciphertextSize)) {
        return QByteArray();
    }
    char* mac = putElementHeader(ciphertext + ciphertextSize, kMacTag, kHmacSize);
    if (!hmacInto(reinterpret_cast<const unsigned char*>(ciphertext), ciphertextSize,
                  reinterpret_cast<unsigned char*>(mac))) {
        return QByteArray();
    }
    // Sealing comes last, once every body byte is final.
    sealFrame(frame);
    return frame;
}

namespace {

bool hasTag(const ElementView& element, const QByteArray& tag)
{
    // The sizes are compared first, so memcmp never reads past a shorter tag.
    return element.tagSize == tag.size() && std::memcmp(element.tag, tag.constData(), size_t(tag.size())) == 0;
}

}  // namespace

UnprotectOutcome MessageProtection::unprotect(const QByteArray& frame, QByteArray* plaintext) const
{
    const OptionalTrace trace(tracing_, "parseTlvElements");
    // Without a serial there is nothing to check the sender against.
    if (record_.serialNumber.isEmpty() || validateFrame(frame, record_.serialNumber) != kFrameValid) {
        return UnprotectOutcome::FrameInvalid;
    }
    static const QByteArray kCiphertextTag = ciphertextTag();
    static const QByteArray kMacTag = macTag();
    // The elements are read where they lie. A body that does not split into
    // whole elements counts as holding none; an element with an empty value
    // counts as missing.
    ElementView ciphertext;
    ElementView mac;
    bool foreign = false;
    const char* body = frame.constData() + kFrameHeaderSize;
    const int bodySize = frame.size() - kFrameOverhead;
    // The two elements may come in either order, and if a tag is repeated the last one counts. A
    // body of size 0 skips the loop and ends as MissingElement.
    for (int pos = 0; pos < bodySize;) {
        const ElementView element = elementAt(body, bodySize, pos);
        // Returns at once, so a foreign element followed by a truncated one is reported as
        // MissingElement, not ForeignElement.
        if (!element.complete) {
            return UnprotectOutcome::MissingElement;
        }
        if (hasTag(element, kCiphertextTag)) {
            ciphertext = element;
        } else if (hasTag(element, kMacTag)) {
            mac = element;
        } else {
            foreign = true;
        }
        pos += element.size;
    }
    if (foreign) {
        return UnprotectOutcome::ForeignElement;
    }
    if (ciphertext.valueSize == 0 || mac.valueSize == 0) {
        return UnprotectOutcome::MissingElement;
    }
    const auto* ciphertextBytes = reinterpret_cast<const unsigned char*>(ciphertext.value);
    unsigned char expectedMac[kHmacSize];
    // A MAC that cannot be computed is reported as a mismatch too, so decryption is reached only
    // after a successful comparison.
    if (!hmacInto(ciphertextBytes, ciphertext.valueSize, expectedMac)
        || !equalInConstantTime(reinterpret_cast<const unsigned char*>(mac.value), mac.valueSize, expectedMac,
                                kHmacSize)) {
        return UnprotectOutcome::MacMismatch;
    }
    const QByteArray decrypted = decrypt(ciphertextBytes, ciphertext.valueSize);
    // Nonces that are too short also end here, since the MAC check before it does not use them.
    if (decrypted.isEmpty()) {
        return UnprotectOutcome::NotDecryptable;
    }
    *plaintext = decrypted;
    return UnprotectOutcome::Ok;
}

QByteArray encryptData(const QByteArray& plaintext)
{
    return activeProtection().encrypt(plaintext);
}

QByteArray decryptData(const QByteArray& ciphertext)
{
    return activeProtection().decrypt(ciphertext);
}

QByteArray hmacOfData(const QByteArray& data)
{
    return activeProtection().hmac(data);
}

QByteArray prepareTlvElements(const QByteArray& plaintext)
{
    return activeProtection().protect(plaintext);
}

int32_t parseTlvElements(const QByteArray& frame, QByteArray* plaintext)
{
    return parseTlvElements(activeOrEmptyRecord(), frame, plaintext);
}

int32_t parseTlvElements(const PairingRecord& record, const QByteArray& frame, QByteArray* plaintext)
{
    const UnprotectOutcome outcome =
        MessageProtection(record, MessageProtection::Tracing::On).unprotect(frame, plaintext);
    const int32_t result = resultOf(outcome);
    // recordResult hands the code back unchanged, so logging never alters what the caller gets:
    // MacMismatch returns VIMRAEXT_PROTECTION_FAILED with a line, FrameInvalid returns
    // VIMRAEXT_BAD_FRAME without one.
    return isRecorded(outcome) ? recordResult(result, "parseTlvElements") : result;
}

}  // namespace vimraext
