// Pairing with an ECR: the trigger on the device connection, then three
// request/answer steps (message codes 8, 9 and 10) on a key-exchange
// connection that carries bare GMP-3 frames. The ECR proves itself with a
// certificate and a signature, both sides agree on a secret, and the derived
// keys end up in the device's PairingRecord.
#pragma once

#include "connection/layer.h"
#include "base/state.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// Failure numbers of the exchange (0 is success). Transport failures add the
// transport code to their base; 4000 to 4003 are validateFrame's numbers.
constexpr int kPairingAcceptFailed = 1000;
constexpr int kPairingWriteFailed = 2000;
constexpr int kPairingReadFailed = 3000;
constexpr int kPairingAnswerTooLong = 4000;
// The ECR kept answering a request with another message type or from the
// request column; the request was repeated kPairingMaxRepeats times.
constexpr int kPairingNoMatchingAnswer = 4004;
constexpr int kPairingRefused = 5000;
constexpr int kPairingCertificateRejected = 5001;
constexpr int kPairingSignatureRejected = 5002;
// The ECR's group or public value would let an outsider compute the keys, or
// no key pair or shared secret could be made from them (KeyAgreementFault).
constexpr int kPairingKeyAgreementRefused = 5003;

constexpr int kPairingMaxRepeats = 3;
constexpr int kPairingAnswerBufferSize = 4096;
constexpr int kPairingAcceptTimeoutMs = 30000;
// pairByListening waits for the key-exchange connection on every local address.
constexpr char kPairingListenAddress[] = "0.0.0.0";
constexpr int kPairingListeningReadTimeoutMs = 10000;
constexpr int kPairingRelayReadTimeoutMs = 30000;
constexpr int kPairingWriteTimeoutMs = 10000;

// The frame that asks the device of serial to start pairing: that serial, no
// message type, body DF E0 05 "0".
QByteArray preparePairingTriggerMessage(const QByteArray& serial);

// Waits up to 30 s on all local addresses at port for the ECR's key-exchange
// connection, runs the exchange (10 s read time-out) and closes the
// connection again.
int pairByListening(PairingRecord& record, quint16 port, const QByteArray& serial, const QByteArray& macText,
                    const QByteArray& digest, const QByteArray& version);

// Runs the exchange over an open relayed connection (30 s read time-out) and
// closes it; the close never changes the result.
int pairOverRelay(PairingRecord& record, int32_t handle, const QByteArray& serial, const QByteArray& macText,
                  const QByteArray& digest, const QByteArray& version);

// The three steps on the context's key-exchange connection; fills record
// only when the third answer is positive.
int runKeyExchange(const QByteArray& macText, PairingRecord& record, int readTimeoutMs, const QByteArray& serial,
                   const QByteArray& digest);

// The element list of request 8, 9 or 10 (empty for any other code). Request
// 9 carries the public value of the key pair and request 10 the keys that the
// exchange's key agreement made just before; request 8 draws a new nonce.
QByteArray buildPairingRequest(int code, const QByteArray& macText);

// SHA-256 of the host program's executable content.
QByteArray appDigest(const QByteArray& content);

// The detail code of a failed exchange: 2560 for link failures (below 4000),
// 2561 for the certificate, 2562 for the signature, 2563 for a refused key
// agreement, else current.
int32_t pairingFailureDetail(int failure, int32_t current);

}  // namespace vimraext
