// Key agreement and key derivation of pairing: the Diffie-Hellman key pair
// over the group the ECR announces, the shared secret, the TLS 1.2 PRF, the
// message keys and the key check value that proves them to the ECR.
//
// Every function is pure (inputs in, results out), so both sides of a pairing
// use the same code: the library with the ECR's group, public value and
// nonces, the simulated ECR with the library's. Failures show as an invalid
// key pair or an empty secret; checkGroup and checkPeerPublic judge what the
// ECR announces before pairing relies on it.
#pragma once

#include "ExtDevice/gmp3_util/layer.h"

#include <QByteArray>

#include <memory>

namespace vimraext {

// The 32-byte check block that both sides encrypt to prove their keys.
QByteArray keyCheckBlock();

// Derivation labels.
QByteArray requestLabel();  // "GMP-3 istek"
QByteArray keysLabel();     // "GMP-3 anahtarlar"

// A Diffie-Hellman group: big-endian unsigned prime and generator.
struct DhGroup {
    QByteArray prime;
    QByteArray generator;
};

// The 2048-bit group the simulated ECR and the tests announce (RFC 7919 ffdhe2048).
DhGroup standardDhGroup();

// A Diffie-Hellman key pair; move-only, invalid when it could not be made.
class DhKeyPair {
public:
    DhKeyPair();
    ~DhKeyPair();
    DhKeyPair(DhKeyPair&&) noexcept;
    DhKeyPair& operator=(DhKeyPair&&) noexcept;

    // A fresh key pair over the group; invalid when the group cannot be built
    // (for example an empty prime or generator) or key generation fails.
    static DhKeyPair generate(const QByteArray& prime, const QByteArray& generator);

    bool isValid() const;

    // The public value big-endian, left-padded with zero bytes to the byte
    // length of the prime; empty for an invalid key pair.
    QByteArray publicValue() const;

    // The peer's public value raised to our private exponent, big-endian with
    // leading zero bytes removed; empty for an invalid key pair or a peer
    // value the crypto library does not accept (0, 1, p - 1 or beyond).
    QByteArray sharedSecret(const QByteArray& peerPublic) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The checks that keep an outsider from computing the keys of a pairing: the
// ECR announces the group and its public value in clear, so a weak group, a
// public value of 1 or p - 1, or a secret that could not be computed would
// leave the message keys depending on the two nonces alone.
enum class KeyAgreementFault {
    None,
    PrimeMissing,
    PrimeEven,
    PrimeTooShort,
    GeneratorMissing,
    GeneratorOutOfRange,
    PeerPublicMissing,
    PeerPublicOutOfRange,
    KeyPairNotMade,
    SecretEmpty,
};

constexpr int kMinimumPrimeBits = 2048;

// The group is usable when the prime is odd and at least 2048 bits long and
// the generator lies in 2..p-2.
KeyAgreementFault checkGroup(const DhGroup& group);
// The peer's public value is usable when it lies in 2..p-2.
KeyAgreementFault checkPeerPublic(const QByteArray& prime, const QByteArray& peerPublic);
// A short English text naming the check, for the log ("prime even", ...).
const char* keyAgreementFaultText(KeyAgreementFault fault);

// count bytes from the crypto library's random generator (empty for count <= 0).
QByteArray randomBytes(int count);

// The TLS 1.2 PRF with HMAC-SHA256, cut to 32 bytes:
// HMAC(secret, HMAC(secret, label || seed) || label || seed).
// An empty secret is a valid (empty) HMAC key.
QByteArray prf(const QByteArray& secret, const QByteArray& label, const QByteArray& seed);

struct MessageKeys {
    QByteArray macKey;         // 32 bytes
    QByteArray pairingIv;      // 16 bytes, already advanced by the key check value
    QByteArray cipherKey;      // 32 bytes
    QByteArray keyCheckValue;  // 32 bytes
};

// The keys that follow from a shared secret (used as it is, even when empty)
// and the two nonces; the seed is the ECR nonce followed by the library nonce.
// pairingIv is the CBC state after the key check value, i.e. its last 16
// bytes: the IV that encrypts the application digest and that the pairing
// record keeps.
MessageKeys deriveKeysFromSecret(const QByteArray& secret, const QByteArray& ecrNonce, const QByteArray& libraryNonce);

// The library's side: the secret of keyPair and the ECR's public value, then
// deriveKeysFromSecret. A failed secret leaves it empty and derivation goes on.
MessageKeys deriveMessageKeys(const DhKeyPair& keyPair, const QByteArray& ecrPublic, const QByteArray& ecrNonce,
                              const QByteArray& libraryNonce);

}  // namespace vimraext
