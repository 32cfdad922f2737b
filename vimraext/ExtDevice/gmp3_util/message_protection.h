// Protection of everyday GMP-3 messages after pairing: the plaintext is
// padded, AES-256-CBC encrypted and HMAC-SHA256 authenticated (over the
// ciphertext alone), and travels as a frame without message type whose body
// is two elements, DF E0 02 (ciphertext) and DF E0 03 (MAC).
#pragma once

#include "ExtDevice/gmp3_util/layer.h"
#include "base/state.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// The IV of every message in both directions: libraryNonce[i] XOR
// ecrNonce[i] for i = 0..15. Empty when either nonce is shorter than 16
// bytes, which makes every protection step with that record fail.
QByteArray messageIv(const PairingRecord& record);

// How unprotecting a received frame ended.
enum class UnprotectOutcome {
    Ok,
    FrameInvalid,    // length, CRC or serial check failed (12, not recorded)
    ForeignElement,  // an element other than ciphertext and MAC (12, recorded)
    MissingElement,  // ciphertext or MAC missing or empty (12, recorded)
    MacMismatch,     // the MAC does not authenticate the ciphertext (11, recorded)
    NotDecryptable,  // the ciphertext gave no plaintext (11, recorded)
};
// The result code of an outcome: 0, 11 or 12.
int32_t resultOf(UnprotectOutcome outcome);
// True when the outcome writes an ERROR line (all but Ok and FrameInvalid).
bool isRecorded(UnprotectOutcome outcome);

// The protection steps with the keys of one record. With Tracing::On every
// step opens a trace scope under its library name (encryptData, decryptData,
// hmacOfData, prepareTlvElements, parseTlvElements); with Tracing::Off
// nothing is written, for peers and tests that protect with given keys.
// Steps only read the record; it must outlive the object.
class MessageProtection {
public:
    enum class Tracing { Off, On };

    explicit MessageProtection(const PairingRecord& record, Tracing tracing = Tracing::Off);

    // Ciphertext of the padded plaintext; empty for an empty plaintext.
    QByteArray encrypt(const QByteArray& plaintext) const;
    // Plaintext; empty when the ciphertext is empty, not a multiple of 32
    // bytes, or its pad count is larger than the text.
    QByteArray decrypt(const QByteArray& ciphertext) const;
    // HMAC-SHA256 of data under the record's MAC key.
    QByteArray hmac(const QByteArray& data) const;
    // The complete protected frame (message code 12, the record's serial),
    // in the request direction; empty when the plaintext is empty or the
    // envelope would not fit one frame.
    QByteArray protect(const QByteArray& plaintext) const;
    // Checks the frame against the record's serial, then its envelope; the
    // MAC is compared in constant time before anything is decrypted. On Ok
    // *plaintext holds the text; otherwise it is left untouched. Writes no
    // log line of its own (the codec's CRC and serial lines still appear).
    UnprotectOutcome unprotect(const QByteArray& frame, QByteArray* plaintext) const;

private:
    // The steps on bytes in place, traced like their public forms.
    bool encryptInPlace(char* padded, int size) const;
    QByteArray decrypt(const unsigned char* ciphertext, int size) const;
    bool hmacInto(const unsigned char* data, int size, unsigned char* mac) const;

    const PairingRecord& record_;
    Tracing tracing_;
};

// The library's steps, keyed by the active device's record (empty results
// and 12 when there is none), traced under their own names.
QByteArray encryptData(const QByteArray& plaintext);
QByteArray decryptData(const QByteArray& ciphertext);
QByteArray hmacOfData(const QByteArray& data);
QByteArray prepareTlvElements(const QByteArray& plaintext);
// 0 with the plaintext in *plaintext, 11 or 12; every failure except a
// failed frame check writes an ERROR line under "parseTlvElements" with the
// current detail code (which is not changed).
int32_t parseTlvElements(const QByteArray& frame, QByteArray* plaintext);
// The same with a given record, for a caller that holds its own copy.
int32_t parseTlvElements(const PairingRecord& record, const QByteArray& frame, QByteArray* plaintext);

}  // namespace vimraext
