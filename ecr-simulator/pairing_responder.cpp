/*
 * Plays the ECR in a three-step key exchange: takes a bare request frame, finds its step and inner
 * elements, and builds one answer that starts with the response code. answer() decides in a fixed
 * order: drop, forced refusal, step out of order, then the handler of the step. The handlers build
 * on each other: step 8 stores both nonces, step 9 the library's public value and a new key pair,
 * and step 10 derives the keys from all of these. Options are read at each answer, so a changed
 * switch applies to the next one.
 */
#include "pairing_responder.h"

#include "ExtDevice/gmp3_util/bcd.h"
#include "ExtDevice/gmp3_util/certificates.h"
#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/gmp3_codec.h"

#include <QDateTime>

namespace sim {

using namespace vimraext;

namespace {

constexpr int kNonceSize = 16;
constexpr int kDigestSize = 32;
// Values the library keeps in its pairing record without interpreting them.
constexpr uint64_t kNumberEF02 = 25;
constexpr char kValueEF09 = 0x01;
// Far beyond what the crypto library makes key pairs for.
constexpr int kHugePrimeBytes = 1280;
// 3^1293 is odd and 2050 bits long, and any power of 3 from the 1293rd on is
// 0 modulo it: with the public value 3 the shared value is 0.
constexpr int kZeroSecretExponent = 1293;

// value - 1 of a big-endian unsigned number that is not 0.
QByteArray minusOne(QByteArray value)
{
    // Works from the last byte and stops at the first one that needs no borrow: 01 00 becomes 00
    // FF. The length stays the same, so a leading zero byte may remain.
    for (int i = value.size() - 1; i >= 0; --i) {
        const bool borrow = value.at(i) == 0;
        value[i] = static_cast<char>(static_cast<uint8_t>(value.at(i)) - 1);
        if (!borrow)
            break;
    }
    return value;
}

// Multiplies a big-endian number by 3, exponent times, and lets it grow at the front. A product is
// at most 255 * 3 + 2 = 767, so the carry is 2 at most and fits one new byte. From F3 (3^5) the
// next round gives 729: D9 stays, 2 is carried, and the value becomes 02 D9.
QByteArray powerOfThree(int exponent)
{
    QByteArray value(1, '\x01');
    for (int i = 0; i < exponent; ++i) {
        int carry = 0;
        for (int j = value.size() - 1; j >= 0; --j) {
            const int product = static_cast<uint8_t>(value.at(j)) * 3 + carry;
            value[j] = static_cast<char>(product & 0xFF);
            carry = product >> 8;
        }
        if (carry != 0)
            value.prepend(static_cast<char>(carry));
    }
    return value;
}

// Lets announcedGroup() and announcedPublic() leave an element out of an answer by returning an
// empty value.
void appendUnlessEmpty(QByteArray& payload, const QByteArray& tag, const QByteArray& value)
{
    if (!value.isEmpty())
        appendElement(payload, tag, value);
}

}  // namespace

// Keeps references to both arguments, so they must outlive this object.
PairingResponder::PairingResponder(const EcrIdentity& identity, Options& options)
    : identity_(identity), options_(options), group_(standardDhGroup())
{}

// keys_ and spoiltAnswers_ are kept: the last keys outlive a new connection, and the limit on
// spoilt answers counts across connections.
void PairingResponder::restart()
{
    completedStep_ = 0;
    libraryNonce_.clear();
    ecrNonce_.clear();
    libraryPublic_.clear();
    keyPair_ = DhKeyPair();
}

// Takes the first outer element that is a pairing request and passes over others. Inner elements
// that do not parse are skipped, so a handler sees them as missing; if a tag repeats, the last
// value wins. On false, step and request are untouched.
bool PairingResponder::readRequest(const QByteArray& frame, int* step, Elements* request) const
{
    if (validateFrame(frame, QByteArray()) != kFrameValid) {
        return false;
    }
    for (const QByteArray& element : splitElements(frameBody(frame))) {
        const ParsedElement outer = parseElement(element);
        const MessageType type = messageTypeOf(outer.tag);
        if (!outer.ok || type.code < kPairingStep1 || type.code > kPairingStep3 || type.directionFlag != 0) {
            continue;
        }
        for (const QByteArray& innerElement : splitElements(outer.value)) {
            const ParsedElement inner = parseElement(innerElement);
            if (inner.ok) {
                request->insert(inner.tag, inner.value);
            }
        }
        *step = type.code;
        return true;
    }
    return false;
}

PairingReply PairingResponder::answer(const QByteArray& requestFrame)
{
    PairingReply reply;
    int step = 0;
    Elements request;
    if (!readRequest(requestFrame, &step, &request)) {
        return reply;
    }
    reply.step = step;
    // Comes before any exchange state changes, so completedStep_ stays as it was. The option is
    // put back here so that it acts on one request.
    if (options_.number("drop-pairing-step") == step) {
        options_.reset("drop-pairing-step");
        reply.dropped = true;
        reply.endsExchange = true;
        return reply;
    }
    QByteArray code = kPairingAccepted;
    QByteArray payload;
    // A forced code wins over the order check and skips the handler, so nothing is stored for this
    // step.
    if (!options_.text("refuse-pairing").isEmpty() && options_.number("refuse-step") == step) {
        code = options_.text("refuse-pairing").toLatin1();
    } else if (step > kPairingStep1 && completedStep_ < step - 1) {
        // Request 10 straight after step 8 gives 8 < 9 and ends here. A repeated request 9 passes,
        // since 9 < 8 is false.
        code = kPairingOutOfOrder;
    } else if (step == kPairingStep1) {
        payload = answerStep8(request, &code);
    } else if (step == kPairingStep2) {
        payload = answerStep9(request, &code);
    } else {
        payload = answerStep10(request, &code);
    }
    QByteArray answer;
    appendElement(answer, securityTag(kSecurityResponseCode), code);
    const bool accepted = code == kPairingAccepted;
    // A refusal carries the response code alone. completedStep_ is set rather than raised, so
    // going back to step 8 makes step 9 necessary again before step 10.
    if (accepted) {
        answer += payload;
        completedStep_ = step;
    }
    // A spoilt answer comes from the request column; the library ignores it
    // and asks again, so the exchange goes on.
    const bool spoilt = spoilDirection(step);
    reply.responseCode = code;
    // A spoilt answer 10 does not count as paired although keys_ is already filled. When the
    // library repeats the request, the handler runs again on the same nonces and key pair.
    reply.paired = !spoilt && accepted && step == kPairingStep3;
    reply.endsExchange = !spoilt && (!accepted || step == kPairingStep3);
    // The library names the ECR with the serial it was given; the answer
    // carries the same one, and the ECR's own serial travels in DF C1 0C.
    reply.frame =
        buildFrame(requestFrame.mid(2, kSerialLength), spoilt ? Direction::Request : Direction::Response, step, answer);
    return reply;
}

// A missing library nonce reads as empty and fails the size check like one of the wrong length.
// The ECR nonce is new on each accepted call, so a repeated step 8 replaces the one step 10 will
// use.
QByteArray PairingResponder::answerStep8(const Elements& request, QByteArray* code)
{
    libraryNonce_ = request.value(identityTag(kIdentityLibraryNonce));
    if (libraryNonce_.size() != kNonceSize) {
        *code = kPairingMalformed;
        return QByteArray();
    }
    ecrNonce_ = randomBytes(kNonceSize);
    QByteArray payload;
    appendElement(payload, securityTag(kSecurityCertificate), identity_.certificatePem);
    // Meant for sending only: step 9 still makes its key pair from group_, whatever is announced
    // here.
    const DhGroup announced = announcedGroup();
    appendUnlessEmpty(payload, securityTag(kSecurityPrime), announced.prime);
    appendUnlessEmpty(payload, securityTag(kSecurityGenerator), announced.generator);
    appendElement(payload, identityTag(kIdentityEcrBrand), identity_.brand);
    appendElement(payload, identityTag(kIdentityEcrModel), identity_.modelName);
    appendElement(payload, identityTag(kIdentityEcrSerial), identity_.serial);
    appendElement(payload, identityTag(kIdentityEcrNonce), ecrNonce_);
    appendElement(payload, securityTag(kSecurityNumberEF02), bcdFixed(kNumberEF02, 2));
    appendElement(payload, securityTag(kSecurityValueEF09), QByteArray(1, kValueEF09));
    return payload;
}

// Makes a new key pair on each call and keeps it for step 10. The signature covers the value as
// announced, so a value replaced by --key-exchange is signed too.
QByteArray PairingResponder::answerStep9(const Elements& request, QByteArray* code)
{
    libraryPublic_ = request.value(securityTag(kSecurityPublicValue));
    keyPair_ = DhKeyPair::generate(group_.prime, group_.generator);
    if (libraryPublic_.isEmpty() || !keyPair_.isValid()) {
        *code = kPairingMalformed;
        return QByteArray();
    }
    const QByteArray publicValue = announcedPublic(keyPair_.publicValue());
    QByteArray signature = signSha256(identity_.privateKeyPem, publicValue);
    // Flipping one bit of the last byte spoils the signature but keeps its length. An empty one
    // has no last byte to change.
    if (options_.flag("bad-signature") && !signature.isEmpty()) {
        signature[signature.size() - 1] = char(signature.at(signature.size() - 1) ^ 0x01);
    }
    QByteArray payload;
    appendUnlessEmpty(payload, securityTag(kSecurityPublicValue), publicValue);
    appendElement(payload, securityTag(kSecuritySignature), signature);
    return payload;
}

// Leaves code at accepted on success and returns no payload, so answer 10 consists of the response
// code.
QByteArray PairingResponder::answerStep10(const Elements& request, QByteArray* code)
{
    const QByteArray secret = keyPair_.sharedSecret(libraryPublic_);
    const MessageKeys derived = deriveKeysFromSecret(secret, ecrNonce_, libraryNonce_);
    if (secret.isEmpty()
        || !equalInConstantTime(request.value(securityTag(kSecurityKeyCheck)), derived.keyCheckValue)) {
        *code = kPairingBadKeyCheck;
        return QByteArray();
    }
    const QByteArray digest =
        aesCbcPadded(CipherDirection::Decrypt, derived.cipherKey, request.value(appDigestTag()), derived.pairingIv);
    if (digest.size() != kDigestSize) {
        *code = kPairingBadDigest;
        return QByteArray();
    }
    // Reached after both checks, so a failed exchange leaves the keys of the last good one in
    // place.
    keys_ = PairingRecord();
    keys_.tagEF09Value = quint8(kValueEF09);
    keys_.pairedAt = QDateTime::currentDateTimeUtc();
    // Goes through the same BCD form as answer 8, so the record holds the number that was sent.
    keys_.tagEF02Value = quint16(bcdToInt(bcdFixed(kNumberEF02, 2)));
    keys_.identityText = request.value(identityTag(kIdentityMacText));
    keys_.libraryNonce = libraryNonce_;
    keys_.serialNumber = identity_.serial;
    keys_.ecrNonce = ecrNonce_;
    keys_.macKey = derived.macKey;
    keys_.pairingIv = derived.pairingIv;
    keys_.cipherKey = derived.cipherKey;
    return QByteArray();
}

// Alters a copy of group_. A kind not listed here, such as one that concerns the public value,
// announces the real group.
DhGroup PairingResponder::announcedGroup() const
{
    const QString kind = options_.text("key-exchange");
    DhGroup group = group_;
    if (kind == "no-prime") {
        group.prime.clear();
    } else if (kind == "even-prime") {
        // The prime is odd, so the result is even and only its last byte differs.
        group.prime = minusOne(group.prime);
    } else if (kind == "short-prime") {
        // Clears the top bit: the byte count stays, but the number no longer fills it.
        group.prime[0] = static_cast<char>(group.prime.at(0) & 0x7F);
    } else if (kind == "huge-prime") {
        group.prime = QByteArray(kHugePrimeBytes, '\xFF');
    } else if (kind == "no-generator") {
        group.generator.clear();
    } else if (kind == "generator-one") {
        // Every power of 1 is 1, so this generator can produce no other public value.
        group.generator = QByteArray(1, '\x01');
    } else if (kind == "generator-p-minus-one") {
        // (p - 1) squared is 1 modulo p, so the powers of this generator are just 1 and p - 1.
        group.generator = minusOne(group.prime);
    } else if (kind == "zero-secret") {
        group.prime = powerOfThree(kZeroSecretExponent);
    }
    return group;
}

QByteArray PairingResponder::announcedPublic(const QByteArray& ownPublic) const
{
    const QString kind = options_.text("key-exchange");
    if (kind == "no-public")
        return QByteArray();
    if (kind == "public-one")
        return QByteArray(1, '\x01');
    if (kind == "public-p-minus-one")
        return minusOne(group_.prime);
    // Works together with the prime that announcedGroup() sends for the same kind; one without the
    // other does not give the shared value 0.
    if (kind == "zero-secret")
        return QByteArray(1, '\x03');
    return ownPublic;
}

// A limit of 0 means no limit. With a limit of 2, the first two answers to the chosen step are
// spoilt and the third goes out as a response.
bool PairingResponder::spoilDirection(int step)
{
    if (options_.number("request-column") != step) {
        return false;
    }
    const int times = options_.number("request-column-times");
    if (times != 0 && spoiltAnswers_ >= times) {
        return false;
    }
    ++spoiltAnswers_;
    return true;
}

}  // namespace sim
