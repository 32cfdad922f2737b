/*
 * Runs the Diffie-Hellman part of a pairing on OpenSSL's EVP interface and turns the shared secret
 * and two nonces into message keys. Numbers arrive as big-endian byte arrays, become BIGNUMs and
 * are packed into key objects by dhFromData, which serves both key generation and the peer's
 * value. The group and peer checks stand apart: generate and sharedSecret do not call them, so a
 * caller runs them first. Derivation is a chain in which each result keys the next PRF call, so
 * its order is fixed.
 */
#include "ExtDevice/gmp3_util/key_agreement.h"

#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/openssl_handles.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace vimraext {

namespace {

constexpr int kPrfOutputSize = 32;
constexpr int kPairingIvSize = 16;

using ParamBuildPtr = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;

// An empty array gives the number zero, not a null handle, so callers that must refuse missing
// input test isEmpty as well.
BignumPtr toBignum(const QByteArray& bigEndian)
{
    return BignumPtr(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bigEndian.constData()), bigEndian.size(), nullptr));
}

// Pads on the left to exactly width bytes: 5 at width 4 gives 00 00 00 05. A number too large for
// width gives an empty array, never a cut value.
QByteArray fromBignum(const BIGNUM* number, int width)
{
    QByteArray out(width, '\0');
    if (BN_bn2binpad(number, reinterpret_cast<unsigned char*>(out.data()), width) != width) {
        return {};
    }
    return out;
}

// The null pointer makes OpenSSL allocate the number, which the returned handle then owns. If the
// key lacks the parameter the handle stays null, so callers test it instead of a return code.
BignumPtr bignumParam(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    return BignumPtr(number);
}

// A DH object of the group, with a public value when one is given.
PkeyPtr dhFromData(const BIGNUM* prime, const BIGNUM* generator, const BIGNUM* publicValue)
{
    ParamBuildPtr builder(OSSL_PARAM_BLD_new());
    // The builder only refers to the pushed numbers until OSSL_PARAM_BLD_to_param copies them, so
    // they must stay alive up to that call.
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, prime)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, generator)
        || (publicValue != nullptr && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicValue))) {
        return nullptr;
    }
    ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0
        || EVP_PKEY_fromdata(context.get(), &key,
                             publicValue != nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS, params.get())
               <= 0) {
        return nullptr;
    }
    return PkeyPtr(key);
}

PkeyPtr generateKey(const BIGNUM* prime, const BIGNUM* generator)
{
    // The object holding only the group acts as the template for key generation. If it could not
    // be built, the context stays null and the test below catches both failures.
    const PkeyPtr group = dhFromData(prime, generator, nullptr);
    PkeyCtxPtr context(group ? EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr) : nullptr);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 || EVP_PKEY_keygen(context.get(), &key) <= 0) {
        return nullptr;
    }
    return PkeyPtr(key);
}

// The shared value of our key and the peer's, big-endian without leading
// zero bytes; empty when the peer's value is refused or derivation fails.
QByteArray deriveSecret(EVP_PKEY* key, EVP_PKEY* peer)
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // Padding is switched off explicitly because the secret becomes an HMAC key: both sides must
    // agree on whether leading zero bytes count.
    unsigned int noPadding = 0;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_EXCHANGE_PARAM_PAD, &noPadding),
                                 OSSL_PARAM_construct_end()};
    size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 || EVP_PKEY_derive_set_peer(context.get(), peer) <= 0
        || EVP_PKEY_CTX_set_params(context.get(), params) <= 0
        || EVP_PKEY_derive(context.get(), nullptr, &length) <= 0) {
        return {};
    }
    QByteArray secret(static_cast<int>(length), '\0');
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) <= 0) {
        return {};
    }
    // The first derive call reports the largest possible size, the second the bytes really
    // written. With a 2048-bit prime that can be 256 and then 255; without the cut a stray zero
    // byte would end up in the HMAC key.
    secret.truncate(static_cast<int>(length));
    return secret;
}

// 2 <= value <= prime - 2.
bool inOpenGroupRange(const BIGNUM* value, const BIGNUM* prime)
{
    // Works on a copy because BN_sub_word changes its argument. For prime 23 the upper bound is
    // 21, so 2 and 21 pass while 1 and 22 fail. The values left out (0, 1, p-1) have powers that
    // are trivially predictable.
    BignumPtr upper(BN_dup(prime));
    return upper && BN_sub_word(upper.get(), 2) && BN_cmp(value, BN_value_one()) > 0 && BN_cmp(value, upper.get()) <= 0;
}

}  // namespace

KeyAgreementFault checkGroup(const DhGroup& group)
{
    const BignumPtr prime = toBignum(group.prime);
    // Without the isEmpty test a missing prime would become zero and be reported as even.
    if (group.prime.isEmpty() || !prime) {
        return KeyAgreementFault::PrimeMissing;
    }
    if (!BN_is_odd(prime.get())) {
        return KeyAgreementFault::PrimeEven;
    }
    // Counts significant bits, not bytes: 256 bytes starting with 00 hold at most 2040 bits and
    // are refused.
    if (BN_num_bits(prime.get()) < kMinimumPrimeBits) {
        return KeyAgreementFault::PrimeTooShort;
    }
    const BignumPtr generator = toBignum(group.generator);
    if (group.generator.isEmpty() || !generator) {
        return KeyAgreementFault::GeneratorMissing;
    }
    if (!inOpenGroupRange(generator.get(), prime.get())) {
        return KeyAgreementFault::GeneratorOutOfRange;
    }
    return KeyAgreementFault::None;
}

KeyAgreementFault checkPeerPublic(const QByteArray& prime, const QByteArray& peerPublic)
{
    const BignumPtr primeValue = toBignum(prime);
    const BignumPtr peerValue = toBignum(peerPublic);
    if (peerPublic.isEmpty() || !peerValue) {
        return KeyAgreementFault::PeerPublicMissing;
    }
    // An empty prime counts as zero here, which leaves no valid range, so it is also reported as
    // PeerPublicOutOfRange.
    if (!primeValue || !inOpenGroupRange(peerValue.get(), primeValue.get())) {
        return KeyAgreementFault::PeerPublicOutOfRange;
    }
    return KeyAgreementFault::None;
}

// KeyPairNotMade and SecretEmpty are not returned by the two checks above; they are for callers to
// set. The text for PrimeTooShort spells out the limit, so it must change along with
// kMinimumPrimeBits.
const char* keyAgreementFaultText(KeyAgreementFault fault)
{
    switch (fault) {
    case KeyAgreementFault::None: return "none";
    case KeyAgreementFault::PrimeMissing: return "prime missing";
    case KeyAgreementFault::PrimeEven: return "prime even";
    case KeyAgreementFault::PrimeTooShort: return "prime shorter than 2048 bits";
    case KeyAgreementFault::GeneratorMissing: return "generator missing";
    case KeyAgreementFault::GeneratorOutOfRange: return "generator not in 2..p-2";
    case KeyAgreementFault::PeerPublicMissing: return "ECR public value missing";
    case KeyAgreementFault::PeerPublicOutOfRange: return "ECR public value not in 2..p-2";
    case KeyAgreementFault::KeyPairNotMade: return "key pair not made";
    case KeyAgreementFault::SecretEmpty: return "shared secret empty";
    }
    return "unknown";
}

// The text is exactly 32 bytes, two whole AES blocks, matching the size of the key check value.
QByteArray keyCheckBlock()
{
    return QByteArrayLiteral("GMP-3 KEY CHECK BLOCK 0123456789");
}

// Both labels are PRF input, so changing a single byte changes the derived keys and breaks
// agreement with the other side.
QByteArray requestLabel()
{
    return QByteArrayLiteral("GMP-3 istek");
}

QByteArray keysLabel()
{
    return QByteArrayLiteral("GMP-3 anahtarlar");
}

DhGroup standardDhGroup()
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    char groupName[] = "ffdhe2048";
    // Length 0 tells OpenSSL to measure the string itself.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_paramgen_init(context.get()) <= 0 || EVP_PKEY_CTX_set_params(context.get(), params) <= 0
        || EVP_PKEY_paramgen(context.get(), &raw) <= 0) {
        // checkGroup reports this empty group as PrimeMissing.
        return {};
    }
    const PkeyPtr group(raw);
    const BignumPtr prime = bignumParam(group.get(), OSSL_PKEY_PARAM_FFC_P);
    const BignumPtr generator = bignumParam(group.get(), OSSL_PKEY_PARAM_FFC_G);
    if (!prime || !generator) {
        return {};
    }
    // Each number gets its natural width: 256 bytes for the prime, one byte for the generator 2.
    return {fromBignum(prime.get(), BN_num_bytes(prime.get())),
            fromBignum(generator.get(), BN_num_bytes(generator.get()))};
}

// ---- DhKeyPair ------------------------------------------------------------

struct DhKeyPair::Impl {
    // Prime and generator are kept beside the key so that sharedSecret can build the peer object
    // over the same group and publicValue knows its width.
    BignumPtr prime;
    BignumPtr generator;
    PkeyPtr key;
};

// These are defaulted here, not in the header, because unique_ptr needs the complete Impl to
// destroy it.
DhKeyPair::DhKeyPair() = default;
DhKeyPair::~DhKeyPair() = default;
DhKeyPair::DhKeyPair(DhKeyPair&&) noexcept = default;
DhKeyPair& DhKeyPair::operator=(DhKeyPair&&) noexcept = default;

DhKeyPair DhKeyPair::generate(const QByteArray& prime, const QByteArray& generator)
{
    DhKeyPair pair;
    if (prime.isEmpty() || generator.isEmpty()) {
        return pair;
    }
    auto impl = std::make_unique<Impl>();
    impl->prime = toBignum(prime);
    impl->generator = toBignum(generator);
    if (impl->prime && impl->generator) {
        impl->key = generateKey(impl->prime.get(), impl->generator.get());
    }
    if (!impl->key) {
        // OpenSSL queues errors per thread; clearing them keeps a failure already reported through
        // the return value from surfacing in a later, unrelated call.
        ERR_clear_error();
        return pair;
    }
    // Stored only once the key exists, so a non-null impl_ means all three fields are set. isValid
    // relies on this.
    pair.impl_ = std::move(impl);
    return pair;
}

bool DhKeyPair::isValid() const
{
    return impl_ != nullptr;
}

QByteArray DhKeyPair::publicValue() const
{
    if (!isValid()) {
        return {};
    }
    const BignumPtr value = bignumParam(impl_->key.get(), OSSL_PKEY_PARAM_PUB_KEY);
    if (!value) {
        return {};
    }
    return fromBignum(value.get(), BN_num_bytes(impl_->prime.get()));
}

QByteArray DhKeyPair::sharedSecret(const QByteArray& peerPublic) const
{
    if (!isValid() || peerPublic.isEmpty()) {
        return {};
    }
    const BignumPtr peerValue = toBignum(peerPublic);
    // The peer object carries our group, so the crypto library checks the
    // value against it (range, and subgroup for a known group) when it is set.
    const PkeyPtr peer = peerValue ? dhFromData(impl_->prime.get(), impl_->generator.get(), peerValue.get()) : nullptr;
    const QByteArray secret = peer ? deriveSecret(impl_->key.get(), peer.get()) : QByteArray();
    if (secret.isEmpty()) {
        ERR_clear_error();
    }
    return secret;
}

// ---- Derivation -------------------------------------------------------------

QByteArray randomBytes(int count)
{
    if (count <= 0) {
        return {};
    }
    QByteArray bytes(count, '\0');
    // A failed generator gives an empty array instead of the zero-filled buffer, so callers can
    // detect it by size.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        return {};
    }
    return bytes;
}

QByteArray prf(const QByteArray& secret, const QByteArray& label, const QByteArray& seed)
{
    // This is the first round of the TLS P_hash expansion. One HMAC-SHA256 yields 32 bytes, so
    // raising kPrfOutputSize would not lengthen the result without further rounds.
    const QByteArray labelAndSeed = label + seed;
    const QByteArray a1 = hmacSha256(secret, labelAndSeed);
    return hmacSha256(secret, a1 + labelAndSeed).left(kPrfOutputSize);
}

MessageKeys deriveKeysFromSecret(const QByteArray& secret, const QByteArray& ecrNonce, const QByteArray& libraryNonce)
{
    // The nonce order is part of the agreement: swapping the two gives different keys.
    const QByteArray seed = ecrNonce + libraryNonce;
    const QByteArray master = prf(secret, requestLabel(), seed);
    MessageKeys keys;
    keys.macKey = prf(master, keysLabel(), seed);
    keys.pairingIv = prf(keys.macKey, keysLabel(), seed).left(kPairingIvSize);
    // Keyed with the 16 bytes already cut for the IV, not the full PRF output, and before aesCbc
    // below overwrites them.
    keys.cipherKey = prf(keys.pairingIv, keysLabel(), seed);
    // aesCbc leaves the last ciphertext block in the IV: the advanced IV the
    // application digest is encrypted with.
    keys.keyCheckValue = aesCbc(CipherDirection::Encrypt, keys.cipherKey, keyCheckBlock(), keys.pairingIv);
    return keys;
}

MessageKeys deriveMessageKeys(const DhKeyPair& keyPair, const QByteArray& ecrPublic, const QByteArray& ecrNonce,
                              const QByteArray& libraryNonce)
{
    // Keys come out at full length even when the secret is empty, so the result does not show a
    // failed exchange. A caller that must know calls sharedSecret itself, tests it and passes it
    // to deriveKeysFromSecret.
    return deriveKeysFromSecret(keyPair.sharedSecret(ecrPublic), ecrNonce, libraryNonce);
}

}  // namespace vimraext
