#include "ExtDevice/gmp3_util/message_protection.h"

#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "api/frame.h"

#include <optional>

namespace vimraext {

namespace {

constexpr int kNonceSize = 16;

// A trace scope that exists only when tracing is on.
class OptionalTrace {
public:
    OptionalTrace(MessageProtection::Tracing tracing, const char* name) {
        if (tracing == MessageProtection::Tracing::On) {
            scope_.emplace(name);
        }
    }

private:
    std::optional<TraceScope> scope_;
};

const PairingRecord& noRecord() {
    static const PairingRecord empty;
    return empty;
}

const PairingRecord& activeOrEmptyRecord() {
    const PairingRecord* record = activeRecord();
    return record != nullptr ? *record : noRecord();
}

MessageProtection activeProtection() {
    return MessageProtection(activeOrEmptyRecord(), MessageProtection::Tracing::On);
}

}  // namespace

QByteArray messageIv(const PairingRecord& record) {
    if (record.libraryNonce.size() < kNonceSize || record.ecrNonce.size() < kNonceSize) {
        return QByteArray();
    }
    QByteArray iv(kNonceSize, '\0');
    for (int i = 0; i < kNonceSize; ++i) {
        iv[i] = static_cast<char>(record.libraryNonce.at(i) ^ record.ecrNonce.at(i));
    }
    return iv;
}

int32_t resultOf(UnprotectOutcome outcome) {
    switch (outcome) {
    case UnprotectOutcome::Ok: return VIMRAEXT_OK;
    case UnprotectOutcome::MacMismatch:
    case UnprotectOutcome::NotDecryptable: return VIMRAEXT_PROTECTION_FAILED;
    case UnprotectOutcome::FrameInvalid:
    case UnprotectOutcome::ForeignElement:
    case UnprotectOutcome::MissingElement: return VIMRAEXT_BAD_FRAME;
    }
    return VIMRAEXT_BAD_FRAME;
}

bool isRecorded(UnprotectOutcome outcome) {
    return outcome != UnprotectOutcome::Ok && outcome != UnprotectOutcome::FrameInvalid;
}

MessageProtection::MessageProtection(const PairingRecord& record, Tracing tracing)
    : record_(record), tracing_(tracing) {}

QByteArray MessageProtection::encrypt(const QByteArray& plaintext) const {
    const OptionalTrace trace(tracing_, "encryptData");
    const QByteArray iv = messageIv(record_);
    if (iv.isEmpty()) {
        return QByteArray();
    }
    return aesCbcPadded(CipherDirection::Encrypt, record_.cipherKey, plaintext, iv);
}

QByteArray MessageProtection::decrypt(const QByteArray& ciphertext) const {
    const OptionalTrace trace(tracing_, "decryptData");
    const QByteArray iv = messageIv(record_);
    if (iv.isEmpty()) {
        return QByteArray();
    }
    return aesCbcPadded(CipherDirection::Decrypt, record_.cipherKey, ciphertext, iv);
}

QByteArray MessageProtection::hmac(const QByteArray& data) const {
    const OptionalTrace trace(tracing_, "hmacOfData");
    return hmacSha256(record_.macKey, data);
}

QByteArray MessageProtection::protect(const QByteArray& plaintext) const {
    const OptionalTrace trace(tracing_, "prepareTlvElements");
    const QByteArray ciphertext = encrypt(plaintext);
    if (ciphertext.isEmpty()) {
        return QByteArray();
    }
    const QByteArray mac = hmac(ciphertext);
    QByteArray payload;
    // A ciphertext too long for its element would leave a frame holding only
    // the MAC; such a frame is not sent at all.
    if (!appendElement(payload, ciphertextTag(), ciphertext) || !appendElement(payload, macTag(), mac)) {
        return QByteArray();
    }
    return buildFrame(record_.serialNumber, Direction::Request, kNoMessageType, payload);
}

UnprotectOutcome MessageProtection::unprotect(const QByteArray& frame, QByteArray* plaintext) const {
    const OptionalTrace trace(tracing_, "parseTlvElements");
    // Without a serial there is nothing to check the sender against.
    if (record_.serialNumber.isEmpty() || validateFrame(frame, record_.serialNumber) != kFrameValid) {
        return UnprotectOutcome::FrameInvalid;
    }
    static const QByteArray kCiphertextTag = ciphertextTag();
    static const QByteArray kMacTag = macTag();
    QByteArray ciphertext;
    QByteArray mac;
    for (const QByteArray& element : splitElements(frameBody(frame))) {
        // An element that does not parse keeps its tag and counts as empty.
        const ParsedElement parsed = parseElement(element);
        if (parsed.tag == kCiphertextTag) {
            ciphertext = parsed.value;
        } else if (parsed.tag == kMacTag) {
            mac = parsed.value;
        } else {
            return UnprotectOutcome::ForeignElement;
        }
    }
    if (ciphertext.isEmpty() || mac.isEmpty()) {
        return UnprotectOutcome::MissingElement;
    }
    if (!equalInConstantTime(mac, hmac(ciphertext))) {
        return UnprotectOutcome::MacMismatch;
    }
    const QByteArray decrypted = decrypt(ciphertext);
    if (decrypted.isEmpty()) {
        return UnprotectOutcome::NotDecryptable;
    }
    *plaintext = decrypted;
    return UnprotectOutcome::Ok;
}

QByteArray encryptData(const QByteArray& plaintext) { return activeProtection().encrypt(plaintext); }

QByteArray decryptData(const QByteArray& ciphertext) { return activeProtection().decrypt(ciphertext); }

QByteArray hmacOfData(const QByteArray& data) { return activeProtection().hmac(data); }

QByteArray prepareTlvElements(const QByteArray& plaintext) { return activeProtection().protect(plaintext); }

int32_t parseTlvElements(const QByteArray& frame, QByteArray* plaintext) {
    return parseTlvElements(activeOrEmptyRecord(), frame, plaintext);
}

int32_t parseTlvElements(const PairingRecord& record, const QByteArray& frame, QByteArray* plaintext) {
    const UnprotectOutcome outcome =
        MessageProtection(record, MessageProtection::Tracing::On).unprotect(frame, plaintext);
    const int32_t result = resultOf(outcome);
    return isRecorded(outcome) ? recordResult(result, "parseTlvElements") : result;
}

}  // namespace vimraext
