// The ECR's side of the key exchange: answers the library's pairing requests
// 8, 9 and 10 (bare GMP-3 frames) with its certificate, the Diffie-Hellman
// group, its nonce and signed public value, checks the library's key check
// value and application digest, and ends with the message keys.
#pragma once

#include "identity.h"
#include "options.h"

#include "base/state.h"
#include "ExtDevice/gmp3_util/key_agreement.h"

#include <QByteArray>
#include <QMap>

namespace sim {

// Response codes (DF EF 06) of the simulated ECR.
constexpr char kPairingAccepted[] = "00";
constexpr char kPairingMalformed[] = "30";    // a required element is missing or malformed
constexpr char kPairingOutOfOrder[] = "31";   // a step came before the one it builds on
constexpr char kPairingBadKeyCheck[] = "32";  // the key check value does not match
constexpr char kPairingBadDigest[] = "33";    // the application digest does not decrypt

struct PairingReply {
    QByteArray frame;           // the answer to send; empty: send nothing
    int step = 0;               // the pairing step answered (8, 9, 10), 0 for none
    QByteArray responseCode;    // DF EF 06 of the answer
    bool endsExchange = false;  // close the key-exchange connection after sending
    bool dropped = false;       // closed on purpose without answering
    bool paired = false;        // keys() holds the new keys
};

class PairingResponder {
public:
    PairingResponder(const EcrIdentity& identity, Options& options);

    // Forgets a half-done exchange; called for each new key-exchange connection.
    void restart();
    // Answers one request frame (without any length prefix).
    PairingReply answer(const QByteArray& requestFrame);
    // The keys of the last successful exchange, as a library record would hold them.
    const vimraext::PairingRecord& keys() const { return keys_; }

private:
    using Elements = QMap<QByteArray, QByteArray>;

    // The pairing step and inner elements of a request frame; false when it is none.
    bool readRequest(const QByteArray& frame, int* step, Elements* request) const;
    QByteArray answerStep8(const Elements& request, QByteArray* code);
    QByteArray answerStep9(const Elements& request, QByteArray* code);
    QByteArray answerStep10(const Elements& request, QByteArray* code);
    // The group answer 8 announces and the public value answer 9 announces,
    // as --key-exchange chooses; an empty value is left out of the answer.
    vimraext::DhGroup announcedGroup() const;
    QByteArray announcedPublic(const QByteArray& ownPublic) const;
    // Counts down --request-column-times; true when this answer is spoilt.
    bool spoilDirection(int step);

    const EcrIdentity& identity_;
    Options& options_;
    vimraext::DhGroup group_;
    int completedStep_ = 0;  // the last step answered with "00" in this exchange
    int spoiltAnswers_ = 0;
    QByteArray libraryNonce_;
    QByteArray ecrNonce_;
    QByteArray libraryPublic_;
    vimraext::DhKeyPair keyPair_;
    vimraext::PairingRecord keys_;
};

}  // namespace sim
