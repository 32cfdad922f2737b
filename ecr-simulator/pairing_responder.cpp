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

}  // namespace

PairingResponder::PairingResponder(const EcrIdentity& identity, Options& options)
    : identity_(identity), options_(options), group_(standardDhGroup())
{
}

void PairingResponder::restart()
{
    completedStep_ = 0;
    libraryNonce_.clear();
    ecrNonce_.clear();
    libraryPublic_.clear();
    keyPair_ = DhKeyPair();
}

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
    if (options_.number("drop-pairing-step") == step) {
        options_.reset("drop-pairing-step");
        reply.dropped = true;
        reply.endsExchange = true;
        return reply;
    }
    QByteArray code = kPairingAccepted;
    QByteArray payload;
    if (!options_.text("refuse-pairing").isEmpty() && options_.number("refuse-step") == step) {
        code = options_.text("refuse-pairing").toLatin1();
    } else if (step > kPairingStep1 && completedStep_ < step - 1) {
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
    if (accepted) {
        answer += payload;
        completedStep_ = step;
    }
    // A spoilt answer comes from the request column; the library ignores it
    // and asks again, so the exchange goes on.
    const bool spoilt = spoilDirection(step);
    reply.responseCode = code;
    reply.paired = !spoilt && accepted && step == kPairingStep3;
    reply.endsExchange = !spoilt && (!accepted || step == kPairingStep3);
    // The library names the ECR with the serial it was given; the answer
    // carries the same one, and the ECR's own serial travels in DF C1 0C.
    reply.frame = buildFrame(requestFrame.mid(2, kSerialLength), spoilt ? Direction::Request : Direction::Response,
                             step, answer);
    return reply;
}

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
    appendElement(payload, securityTag(kSecurityPrime), group_.prime);
    appendElement(payload, securityTag(kSecurityGenerator), group_.generator);
    appendElement(payload, identityTag(kIdentityEcrBrand), identity_.brand);
    appendElement(payload, identityTag(kIdentityEcrModel), identity_.modelName);
    appendElement(payload, identityTag(kIdentityEcrSerial), identity_.serial);
    appendElement(payload, identityTag(kIdentityEcrNonce), ecrNonce_);
    appendElement(payload, securityTag(kSecurityNumberEF02), bcdFixed(kNumberEF02, 2));
    appendElement(payload, securityTag(kSecurityValueEF09), QByteArray(1, kValueEF09));
    return payload;
}

QByteArray PairingResponder::answerStep9(const Elements& request, QByteArray* code)
{
    libraryPublic_ = request.value(securityTag(kSecurityPublicValue));
    keyPair_ = DhKeyPair::generate(group_.prime, group_.generator);
    if (libraryPublic_.isEmpty() || !keyPair_.isValid()) {
        *code = kPairingMalformed;
        return QByteArray();
    }
    const QByteArray publicValue = keyPair_.publicValue();
    QByteArray signature = signSha256(identity_.privateKeyPem, publicValue);
    if (options_.flag("bad-signature") && !signature.isEmpty()) {
        signature[signature.size() - 1] = char(signature.at(signature.size() - 1) ^ 0x01);
    }
    QByteArray payload;
    appendElement(payload, securityTag(kSecurityPublicValue), publicValue);
    appendElement(payload, securityTag(kSecuritySignature), signature);
    return payload;
}

QByteArray PairingResponder::answerStep10(const Elements& request, QByteArray* code)
{
    const QByteArray secret = keyPair_.sharedSecret(libraryPublic_);
    const MessageKeys derived = deriveKeysFromSecret(secret, ecrNonce_, libraryNonce_);
    if (secret.isEmpty() ||
        !equalInConstantTime(request.value(securityTag(kSecurityKeyCheck)), derived.keyCheckValue)) {
        *code = kPairingBadKeyCheck;
        return QByteArray();
    }
    const QByteArray digest = aesCbcPadded(CipherDirection::Decrypt, derived.cipherKey,
                                           request.value(appDigestTag()), derived.pairingIv);
    if (digest.size() != kDigestSize) {
        *code = kPairingBadDigest;
        return QByteArray();
    }
    keys_ = PairingRecord();
    keys_.tagEF09Value = quint8(kValueEF09);
    keys_.pairedAt = QDateTime::currentDateTimeUtc();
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
