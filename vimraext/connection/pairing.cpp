/*
 * Runs the key exchange with an ECR and turns its answers into the keys of a pairing record.
 * pairByListening and pairOverRelay differ only in how the connection is obtained and how long a
 * read may take; both reset the shared context, call runKeyExchange and close the connection. For
 * each step the exchange does the key agreement, builds and sends the request, reads and validates
 * the answer and lets judgeAnswer choose the next step. The steps pass values on through the
 * single context, so their order matters and two exchanges must not overlap.
 */
#include "connection/pairing.h"

#include "ExtDevice/gmp3_util/bcd.h"
#include "ExtDevice/gmp3_util/ca_set.h"
#include "ExtDevice/gmp3_util/certificates.h"
#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "ExtDevice/gmp3_util/key_agreement.h"
#include "base/frame.h"
#include "vimraext.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <cstdio>

namespace vimraext {
namespace {

constexpr int kNonceSize = 16;
constexpr int kAnswerLengthFieldSize = 2;

// Everything one key exchange learns and derives. One process-wide instance:
// exchanges run one at a time, under the API lock.
struct PairingContext {
    // 0 means no connection, as the transport never issues that handle.
    int32_t connection = 0;
    FrameParseState received;  // last message code, direction, element store, nonces
    DhGroup group;             // the group the key pair was made over
    DhKeyPair keyPair;
    // Set at the start of runKeyExchange and sent encrypted in request 10.
    QByteArray digest;
    MessageKeys keys;
    QByteArray version;
    // Stored once step 1 has verified it; step 2 checks the ECR's signature against it.
    QByteArray acceptedCertificate;
};

PairingContext& context()
{
    static PairingContext* const instance = new PairingContext;
    return *instance;
}

// Clears the answers of an earlier exchange, so none of its elements can be echoed or judged in
// this one. The version is left alone, which is why callers may set it before the reset.
void resetContext(int32_t connection)
{
    PairingContext& ctx = context();
    ctx.connection = connection;
    ctx.received.lastMessageCode = kNoMessageType;
    ctx.received.elements.clear();
}

// A tag that no answer carried reads as an empty array; callers need no separate presence check.
QByteArray stored(const QByteArray& tag)
{
    return context().received.elements.value(tag);
}

// Reads until size bytes are in out, each read asking for what is missing.
int32_t readFully(int32_t connection, int readTimeoutMs, char* out, int size)
{
    // A read may deliver only part of a frame: of 100 bytes, 60 may come first, and the next read
    // then asks for 40 at offset 60. Each read gets the full time-out anew, so the total wait can
    // be longer than one time-out.
    int received = 0;
    while (received < size) {
        int32_t length = size - received;
        const int32_t code = vimra_network_read(connection, readTimeoutMs, out + received, &length);
        if (code != VIMRA_NET_OK)
            return code;
        received += length;
    }
    return VIMRA_NET_OK;
}

// One answer frame off the key-exchange connection: its own 2-byte length
// tells how much follows; anything beyond the 4096-byte buffer is refused
// before it is read.
int readAnswer(int readTimeoutMs, QByteArray* answer)
{
    char buffer[kPairingAnswerBufferSize];
    const int32_t connection = context().connection;
    int32_t code = readFully(connection, readTimeoutMs, buffer, kAnswerLengthFieldSize);
    if (code != VIMRA_NET_OK) {
        logLine(QStringLiteral("vimra_network_read (1): %1").arg(code));
        return kPairingReadFailed + code;
    }
    // The length is big-endian, and the casts keep bytes from 0x80 up from turning negative: 01 80
    // gives 384. The limit counts the length field too, so 4094 is the largest length that fits
    // the 4096-byte buffer.
    const int length = (static_cast<uint8_t>(buffer[0]) << 8) | static_cast<uint8_t>(buffer[1]);
    if (length + kAnswerLengthFieldSize > kPairingAnswerBufferSize)
        return kPairingAnswerTooLong;
    code = readFully(connection, readTimeoutMs, buffer + kAnswerLengthFieldSize, length);
    if (code != VIMRA_NET_OK) {
        logLine(QStringLiteral("vimra_network_read (2): %1").arg(code));
        return kPairingReadFailed + code;
    }
    *answer = QByteArray(buffer, length + kAnswerLengthFieldSize);
    return 0;
}

void fillRecord(PairingRecord& record, const QByteArray& macText)
{
    const PairingContext& ctx = context();
    QByteArray ef02 = stored(securityTag(kSecurityNumberEF02)).left(2);
    // The value is brought to exactly two bytes, with zeros added on the right: a single byte 12
    // becomes 12 00, and a missing element becomes 00 00.
    ef02.append(2 - ef02.size(), '\0');
    record.tagEF09Value = static_cast<quint8>(bcdToInt(stored(securityTag(kSecurityValueEF09)).left(1)));
    record.pairedAt = QDateTime::currentDateTimeUtc();
    record.tagEF02Value = static_cast<quint16>(bcdToInt(ef02));
    record.identityText = macText;
    record.libraryNonce = ctx.received.libraryNonce;
    record.serialNumber = stored(identityTag(kIdentityEcrSerial));
    record.ecrNonce = ctx.received.ecrNonce;
    // These are the keys that agreeKeys derived before request 10.
    record.macKey = ctx.keys.macKey;
    record.pairingIv = ctx.keys.pairingIv;
    record.cipherKey = ctx.keys.cipherKey;
}

// What a positive answer to step code means for the exchange: the next code,
// 0 when the exchange is complete, or a failure number.
struct StepOutcome {
    int nextCode = 0;
    int failure = 0;
};

// The key agreement behind request 9 (our key pair over the ECR's group) or
// request 10 (the shared secret and the message keys). Everything it refuses
// would leave keys an outsider can compute from what travels in clear.
KeyAgreementFault agreeKeys(int code)
{
    PairingContext& ctx = context();
    if (code == kPairingStep2) {
        // The old key pair is dropped first, so a refused group cannot leave one from an earlier
        // attempt in the context.
        ctx.keyPair = DhKeyPair();
        ctx.group = DhGroup{stored(securityTag(kSecurityPrime)), stored(securityTag(kSecurityGenerator))};
        const KeyAgreementFault fault = checkGroup(ctx.group);
        if (fault != KeyAgreementFault::None)
            return fault;
        // A repeated request 9 comes through here again and gets a new key pair, so the public
        // value sent and the private part kept always belong together.
        ctx.keyPair = DhKeyPair::generate(ctx.group.prime, ctx.group.generator);
        return ctx.keyPair.isValid() ? KeyAgreementFault::None : KeyAgreementFault::KeyPairNotMade;
    }
    if (code == kPairingStep3) {
        const QByteArray ecrPublic = stored(securityTag(kSecurityPublicValue));
        // The ECR's public value is checked against the prime kept with our key pair, before any
        // secret is computed from it.
        const KeyAgreementFault fault = checkPeerPublic(ctx.group.prime, ecrPublic);
        if (fault != KeyAgreementFault::None)
            return fault;
        const QByteArray secret = ctx.keyPair.sharedSecret(ecrPublic);
        if (secret.isEmpty())
            return KeyAgreementFault::SecretEmpty;
        // Both nonces enter the derivation, so the keys depend on this exchange as well as on the
        // secret.
        ctx.keys = deriveKeysFromSecret(secret, ctx.received.ecrNonce, ctx.received.libraryNonce);
    }
    return KeyAgreementFault::None;
}

StepOutcome judgeAnswer(int code)
{
    PairingContext& ctx = context();
    // Anything but "00" ends the exchange, and so does an answer without a response code, which
    // reads as empty.
    if (stored(securityTag(kSecurityResponseCode)) != "00")
        return {0, kPairingRefused};
    if (code == kPairingStep1) {
        const QByteArray certificate = stored(securityTag(kSecurityCertificate));
        if (!verifyDeviceCertificate(certificate, caBundle()))
            return {0, kPairingCertificateRejected};
        ctx.acceptedCertificate = certificate;
        return {kPairingStep2, 0};
    }
    if (code == kPairingStep2) {
        // The certificate of step 1 decides; a later one is not looked at.
        if (!verifySignature(ctx.acceptedCertificate, stored(securityTag(kSecurityPublicValue)),
                             stored(securityTag(kSecuritySignature))))
            return {0, kPairingSignatureRejected};
        return {kPairingStep3, 0};
    }
    // Only a positive answer to request 10 gets here, and it completes the exchange.
    return {0, 0};
}

}  // namespace

QByteArray appDigest(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

int32_t pairingFailureDetail(int failure, int32_t current)
{
    // All numbers below 4000 count as link failures, so a transport code added to the read base of
    // 3000 must stay below 1000 to be recognised. Numbers without a case here, such as 5000 for a
    // refusal, leave current unchanged.
    if (failure < kPairingAnswerTooLong)
        return VIMRAEXT_DETAIL_PAIRING_LINK;
    if (failure == kPairingCertificateRejected)
        return VIMRAEXT_DETAIL_PAIRING_CERTIFICATE;
    if (failure == kPairingSignatureRejected)
        return VIMRAEXT_DETAIL_PAIRING_SIGNATURE;
    if (failure == kPairingKeyAgreementRefused)
        return VIMRAEXT_DETAIL_PAIRING_KEY_AGREEMENT;
    return current;
}

QByteArray preparePairingTriggerMessage(const QByteArray& serial)
{
    return buildFrame(serial, Direction::Request, kNoMessageType, buildElement(pairingTriggerTag(), "0"));
}

// Building a request is not free of side effects: request 8 replaces the library nonce in the
// context. agreeKeys must have run for the same code first, or requests 9 and 10 would carry old
// or empty key material.
QByteArray buildPairingRequest(int code, const QByteArray& macText)
{
    if (code < kPairingStep1 || code > kPairingStep3)
        return QByteArray();
    PairingContext& ctx = context();
    QByteArray body;
    const auto add = [&body](const QByteArray& tag, const QByteArray& value) { appendElement(body, tag, value); };
    // Echoed values go back as last received, even when empty.
    const auto echo = [&add](const QByteArray& tag) { add(tag, stored(tag)); };

    const QDateTime now = QDateTime::currentDateTime();
    add(headerTag(kHeaderConstantOne), bcdFixed(1, 3));
    add(headerTag(kHeaderDate), bcdDate(now.date(), false));
    add(headerTag(kHeaderTime), bcdTime(now.time(), false));
    add(identityTag(kIdentityVendor), "VENDOR 1234");
    add(identityTag(kIdentityModel), "MODEL X");
    add(identityTag(kIdentityMacText), macText);

    if (code == kPairingStep1) {
        add(securityTag(kSecurityVersion), ctx.version.isEmpty() ? QByteArray("1.0.0.0") : ctx.version);
        // The nonce is kept because the key derivation before request 10 needs the same value that
        // was sent here.
        ctx.received.libraryNonce = randomBytes(kNonceSize);
        add(identityTag(kIdentityLibraryNonce), ctx.received.libraryNonce);
        return body;
    }
    echo(identityTag(kIdentityEcrBrand));
    echo(identityTag(kIdentityEcrModel));
    echo(identityTag(kIdentityEcrSerial));
    if (code == kPairingStep2) {
        const QByteArray publicValue = ctx.keyPair.publicValue();
        if (!publicValue.isEmpty())
            add(securityTag(kSecurityPublicValue), publicValue);
        echo(securityTag(kSecurityValueEF09));
        return body;
    }
    add(securityTag(kSecurityKeyCheck), ctx.keys.keyCheckValue);
    echo(securityTag(kSecurityValueEF09));
    // The digest travels encrypted under the cipher key just derived, with the pairing IV from the
    // same derivation.
    add(appDigestTag(), aesCbcPadded(CipherDirection::Encrypt, ctx.keys.cipherKey, ctx.digest, ctx.keys.pairingIv));
    return body;
}

// Drives the steps until one fails or the third is accepted. The context's connection must be
// open; it is left open for the caller to close.
int runKeyExchange(const QByteArray& macText, PairingRecord& record, int readTimeoutMs, const QByteArray& serial,
                   const QByteArray& digest)
{
    PairingContext& ctx = context();
    ctx.digest = digest;
    int code = kPairingStep1;
    int repeats = 0;
    for (;;) {
        // This has to come before the request is built, because requests 9 and 10 send what it
        // puts into the context.
        const KeyAgreementFault fault = agreeKeys(code);
        if (fault != KeyAgreementFault::None) {
            // Names the check only: no value of the exchange reaches the log.
            logLine(QStringLiteral("runKeyExchange(): key agreement refused: %1")
                        .arg(QLatin1String(keyAgreementFaultText(fault))));
            return kPairingKeyAgreementRefused;
        }
        // The frame is rebuilt on every pass, so a repeated request 8 carries a new nonce and a
        // repeated request 9 a new public value.
        const QByteArray frame = buildFrame(serial, Direction::Request, code, buildPairingRequest(code, macText));
        const int32_t written =
            vimra_network_write(ctx.connection, kPairingWriteTimeoutMs, frame.constData(), frame.size());
        if (written != VIMRA_NET_OK) {
            logLine(QStringLiteral("vimra_network_write: %1").arg(written));
            return kPairingWriteFailed + written;
        }
        QByteArray answer;
        int failure = readAnswer(readTimeoutMs, &answer);
        if (failure == 0)
            failure = validateFrame(answer, serial, &ctx.received);
        if (failure != 0)
            return failure;

        // An answer to another step, or an echo of our own request column:
        // ask again, but not forever.
        if (ctx.received.lastMessageCode != code || ctx.received.directionFlag == 0) {
            // Three unsuitable answers each lead to a repeat and the fourth ends the exchange, so
            // a request is sent at most four times.
            if (++repeats > kPairingMaxRepeats)
                return kPairingNoMatchingAnswer;
            continue;
        }
        // The count applies to each step separately.
        repeats = 0;
        const StepOutcome outcome = judgeAnswer(code);
        if (outcome.failure != 0)
            return outcome.failure;
        if (outcome.nextCode == 0)
            break;
        code = outcome.nextCode;
    }
    // The record is first touched here, so a failed exchange leaves the device's earlier pairing
    // data as it was.
    fillRecord(record, macText);
    return 0;
}

int pairByListening(PairingRecord& record, quint16 port, const QByteArray& serial, const QByteArray& macText,
                    const QByteArray& digest, const QByteArray& version)
{
    context().version = version;
    resetContext(0);
    int32_t connection = 0;
    // If this thread opened a listener for the port with listenAhead, the accept uses it, and an
    // ECR that connected before this call is still taken.
    const int32_t accepted = vimra_network_accept(kPairingListenAddress, port, kPairingAcceptTimeoutMs, &connection);
    if (accepted != VIMRA_NET_OK) {
        std::printf("vimra_network_accept: %d\n", accepted);
        std::fflush(stdout);
        return kPairingAcceptFailed + accepted;
    }
    // The handle is known only now, after the reset, and must be in the context before the
    // exchange reads or writes.
    context().connection = connection;
    const int result = runKeyExchange(macText, record, kPairingListeningReadTimeoutMs, serial, digest);
    // The key-exchange connection has served its purpose; leaving it open
    // would leak one socket per pairing.
    vimra_network_disconnect(connection);
    // The closed handle is forgotten, so the shared context does not refer to a dead connection.
    context().connection = 0;
    return result;
}

// Takes over the handle: it is closed whether the exchange succeeds or fails, and the caller must
// not use it afterwards.
int pairOverRelay(PairingRecord& record, int32_t handle, const QByteArray& serial, const QByteArray& macText,
                  const QByteArray& digest, const QByteArray& version)
{
    context().version = version;
    resetContext(handle);
    const int result = runKeyExchange(macText, record, kPairingRelayReadTimeoutMs, serial, digest);
    const int32_t closed = vimra_network_disconnect(handle);
    if (closed != VIMRA_NET_OK)
        logLine(QStringLiteral("vimra_network_disconnect: %1").arg(closed));
    context().connection = 0;
    return result;
}

}  // namespace vimraext
