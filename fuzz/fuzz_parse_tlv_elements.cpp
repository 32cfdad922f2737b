// Unprotecting received frames with a fixed test key record. The first byte
// chooses how the rest is used: as a whole frame, as the body of a correctly
// framed answer, or as a ciphertext that a peer holding the MAC key sent
// (correct frame and MAC), which reaches decryption and pad removal.
#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "ExtDevice/gmp3_util/message_protection.h"
#include "fuzz_quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

vimraext::PairingRecord testRecord()
{
    vimraext::PairingRecord record;
    record.serialNumber = "KQ0000000001";
    record.macKey = QByteArray(32, '\x11');
    record.cipherKey = QByteArray(32, '\x22');
    record.libraryNonce = QByteArray(16, '\x33');
    record.ecrNonce = QByteArray(16, '\x44');
    return record;
}

QByteArray frameWithBody(const vimraext::PairingRecord& record, const QByteArray& body)
{
    return vimraext::buildFrame(record.serialNumber, vimraext::Direction::Response, vimraext::kNoMessageType, body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dropLibraryLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const vimraext::PairingRecord record = testRecord();
    static const vimraext::MessageProtection protection(record);
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    QByteArray frame;
    switch (data[0] % 3) {
    case 0: frame = rest; break;
    case 1: frame = frameWithBody(record, rest); break;
    default: {
        QByteArray body;
        vimraext::appendElement(body, vimraext::ciphertextTag(), rest);
        vimraext::appendElement(body, vimraext::macTag(), vimraext::hmacSha256(record.macKey, rest));
        frame = frameWithBody(record, body);
    }
    }
    QByteArray plaintext;
    const vimraext::UnprotectOutcome outcome = protection.unprotect(frame, &plaintext);
    // Whatever decrypted must protect again into a frame that gives it back.
    if (outcome == vimraext::UnprotectOutcome::Ok && plaintext.size() < 60000) {
        QByteArray again;
        if (protection.unprotect(protection.protect(plaintext), &again) != vimraext::UnprotectOutcome::Ok
            || again != plaintext) {
            std::abort();
        }
    }
    return 0;
}
