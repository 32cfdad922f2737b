// Following a payment after its request has ended: what the ECR says became
// of the receipt a payment was handed to. Used for payments whose outcome was
// uncertain and for payments a stopped service left unfinished.
#pragma once

#include "vimra/manager/layer.h"

#include "vimra/manager/sale_records.h"

#include <string>

namespace kevo {

struct SaleFollowUp {
    enum class Verdict {
        Paid,       // the receipt is closed with its payment
        NotPaid,    // no money stays booked: the receipt was cancelled or never paid
        Uncertain,  // money is booked on a sale still open: the cashier must finish it
        Pending,    // not decided yet (device busy, unreachable, or a payment runs): look again later
    };
    Verdict verdict = Verdict::Pending;
    CheckoutResult result;  // for Paid
    std::string note;       // what was seen, for the log
};

}  // namespace kevo
