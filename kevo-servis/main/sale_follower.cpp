/*
 * Settles payments whose outcome is still open by asking the device manager about each sale and
 * recording the answer in the journal. Rows taken over by adoptUnfinished stay in unfinished_
 * until recover finishes them; uncertain rows are read afresh from the journal each round and go
 * to settleUncertain. start runs followOnce on a thread once per interval, and stop ends it.
 * adoptUnfinished must come before start, because unfinished_ has no lock; mu_ guards only the
 * stop flag.
 */
#include "sale_follower.h"

#include "journal/utc_time.h"
#include "payment_endpoints.h"
#include "replies.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

namespace kevo {
namespace {

using journal::PaymentRecord;
using journal::PaymentState;
using Verdict = SaleFollowUp::Verdict;

PaymentStart followedSale(const PaymentRecord& record)
{
    // The braces fill PaymentStart by position, so this order must follow its declaration.
    return {record.serialNo, record.zNo, record.receiptNo, record.amountCents, record.paymentType};
}

// The reply a payment interrupted by a stopped service would have had; it is
// what a retry with its key then replays.
HttpReply recoveredReply(const PaymentRecord& record, const SaleFollowUp& found)
{
    switch (found.verdict) {
    case Verdict::Paid: return success(paymentSuccessMessage(record.endpoint), checkoutData(found.result, "paid"));
    case Verdict::NotPaid:
        return failure({ErrorKind::Interrupted, "ödeme tamamlanamadı: servis ödeme sırasında durdu, satışta ödeme yok"},
                       outcomeData("not_paid"));
    // Pending does not arrive here, since recover returns before building a reply for it.
    default:
        return failure({ErrorKind::Interrupted,
                        "ödeme sonucu belirsiz: servis ödeme sırasında durdu; kasiyer ECR'deki açık satışı "
                        "kontrol etmeli"},
                       outcomeData("uncertain"));
    }
}

// The closed receipt of a sale found paid.
std::optional<journal::ClosedReceipt> receiptOf(const SaleFollowUp& found)
{
    // The other verdicts carry no closed receipt, so the journal row gets none.
    if (found.verdict != Verdict::Paid)
        return std::nullopt;
    return closedReceiptOf(found.result);
}

PaymentState stateOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Paid: return PaymentState::Paid;
    case Verdict::NotPaid: return PaymentState::NotPaid;
    // Takes in Pending as well, but both callers sort that verdict out before they ask for a
    // state.
    default: return PaymentState::Uncertain;
    }
}

}  // namespace

SaleFollower::SaleFollower(DeviceManager& manager, journal::PaymentJournal& journal, UnwrittenOutcomes& unwritten,
                           std::chrono::milliseconds interval)
    : manager_(manager), journal_(journal), unwritten_(unwritten), interval_(interval)
{}

SaleFollower::~SaleFollower()
{
    // Destroying a std::thread that is still joinable ends the process, and the thread uses this
    // object's members.
    stop();
}

void SaleFollower::adoptUnfinished()
{
    journal::DbError error;
    unfinished_ = journal_.inState(PaymentState::InProgress, error);
    if (error)
        logf("[HATA] Ödeme kaydı okunamadı: %s", error->c_str());
    if (!unfinished_.empty())
        logf("[KURTARMA] Önceki çalışmadan yarım kalmış %zu ödeme var; cihaz bağlanınca çözülecek", unfinished_.size());
}

void SaleFollower::followOnce()
{
    // Comes first so that outcomes already known are in the journal before it is queried: one kept
    // as uncertain can be followed in this same round.
    unwritten_.writeTo(journal_);

    std::vector<PaymentRecord> stillOpen;
    for (const auto& record : unfinished_)
        recover(record, stillOpen);
    // Replaced only after the whole loop. If a lookup throws, the old list stays and the next
    // round goes through all of it again.
    unfinished_ = std::move(stillOpen);

    journal::DbError error;
    // A payment that recover has just recorded as uncertain is picked up here at once.
    for (const auto& record : journal_.inState(PaymentState::Uncertain, error))
        settleUncertain(record);
    if (error)
        logf("[HATA] Ödeme kaydı okunamadı: %s", error->c_str());
}

void SaleFollower::recover(const PaymentRecord& record, std::vector<PaymentRecord>& stillOpen)
{
    const SaleFollowUp found = manager_.FollowSale(followedSale(record), true);
    if (found.verdict == Verdict::Pending) {
        // No verdict yet: nothing is written, and the next round asks again.
        stillOpen.push_back(record);
        return;
    }
    const HttpReply reply = recoveredReply(record, found);
    const PaymentState state = stateOf(found.verdict);
    if (auto error =
            journal_.finish(record.saleId, state, reply.status, reply.body, journal::unixMsNow(), receiptOf(found))) {
        logf("[HATA] Ödeme kaydı yazılamadı (satış=%s): %s", record.saleId.c_str(), error->c_str());
        // The verdict is dropped when the write fails; the next round follows the sale anew and
        // tries to write again.
        stillOpen.push_back(record);
        return;
    }
    logf("[KURTARMA] Yarım kalan ödeme çözüldü: satış=%s durum=%s (%s)", record.saleId.c_str(),
         journal::paymentStateName(state), found.note.c_str());
    if (found.verdict == Verdict::Uncertain)
        logf("[UYARI] Kasiyer kontrol etmeli: ECR %s üzerinde fiş=%u z=%u açık, %s; satışı ECR'de tamamlayın veya "
             "ödemeyi iade edip iptal edin (satış=%s)",
             record.serialNo.c_str(), record.receiptNo, record.zNo, found.note.c_str(), record.saleId.c_str());
}

void SaleFollower::settleUncertain(const PaymentRecord& record)
{
    const SaleFollowUp found = manager_.FollowSale(followedSale(record), false);
    // Anything short of a final answer leaves the row uncertain, so the next round's query finds
    // it again. The same holds when the write below fails, which is why no list is kept here.
    if (found.verdict != Verdict::Paid && found.verdict != Verdict::NotPaid)
        return;
    const PaymentState state = stateOf(found.verdict);
    // Unlike finish in recover, settle is given no reply, only the state, time and receipt.
    if (auto error = journal_.settle(record.saleId, state, journal::unixMsNow(), receiptOf(found))) {
        logf("[HATA] Ödeme kaydı yazılamadı (satış=%s): %s", record.saleId.c_str(), error->c_str());
        return;
    }
    logf("[SONUÇ] Belirsiz ödemenin sonucu: satış=%s durum=%s (%s)", record.saleId.c_str(),
         journal::paymentStateName(state), found.note.c_str());
}

void SaleFollower::start()
{
    // Call start once: assigning to a thread that is still joinable ends the process.
    thread_ = std::thread([this] {
        locking::UniqueLock lock(mu_);
        // The wait yields false when the interval runs out and true once stopping_ is set, so the
        // first round comes one interval after start.
        while (!lock.waitFor(wake_, interval_, [this]() REQUIRES(mu_) { return stopping_; })) {
            // The round runs without mu_, so stop() can set its flag while a slow device call is
            // under way.
            lock.unlock();
            // A round that throws is logged; the next one tries again.
            runContained("satış takibi", [this] { followOnce(); });
            lock.lock();
        }
    });
}

void SaleFollower::stop()
{
    {
        locking::MutexLock lock(mu_);
        // Set under mu_ so that the follower cannot miss the wake-up between testing the flag and
        // going to sleep. It is not reset, so a stopped follower does not run again.
        stopping_ = true;
    }
    wake_.notify_all();
    // False if start was never called or an earlier stop already joined, so the destructor may
    // repeat the call. Otherwise join waits for a running round to end.
    if (thread_.joinable())
        thread_.join();
}

}  // namespace kevo
