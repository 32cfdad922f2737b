// The journalled side of the payment endpoints: idempotency keys, replays,
// the sale id, shutdown refusal, and the sale result endpoint.
#pragma once

#include "layer.h"

#include "event_hub.h"
#include "http_server.h"
#include "journal/payment_journal.h"
#include "payment_gate.h"
#include "unwritten_outcomes.h"
#include "vimra/manager/sale_records.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace kevo {

class DeviceEvents;

// What the payment endpoints share beyond the device manager; both outlive
// the server.
struct PaymentServices {
    journal::PaymentJournal& journal;
    PaymentGate& gate;
    UnwrittenOutcomes& unwritten;
    // Where payments and reports are announced; none: nowhere.
    EventHub* events = nullptr;
    // Where a payment's stages are announced; none: nowhere.
    DeviceEvents* progress = nullptr;
};

// A payment's reply and the state the journal keeps for it, with the closed
// receipt of a paid sale.
struct JournalledReply {
    HttpReply reply;
    journal::PaymentState state = journal::PaymentState::NotPaid;
    std::optional<journal::ClosedReceipt> receipt;
};

// The journal's figures of a paid sale's receipt.
journal::ClosedReceipt closedReceiptOf(const CheckoutResult& result);
using PaymentRun = std::function<JournalledReply(const PaymentStartSink& onStart)>;

// Runs a decoded payment request under the journal: refused while shutting
// down (503) or for a bad Idempotency-Key (400); a known key answers from the
// journal (409 while running, the stored reply again, 422 for another
// request); otherwise the row is written in progress, `pay` runs, and the
// final state and reply are written before the reply (with its Kevo-Sale-Id
// header) is returned. An outcome the journal does not take is kept in
// `unwritten` until it does, and answers for the row meanwhile.
HttpReply journalledPayment(const PaymentServices& services, const HttpRequest& request,
                            const boost::json::value& decodedRequest, int32_t paymentType, uint64_t requestedCents,
                            const PaymentRun& pay);

// GET /api/v1/sale/result?idempotency_key=K | ?sale_id=ID | (the latest).
HttpReply saleResult(const PaymentServices& services, const HttpRequest& request);

}  // namespace kevo
