/*
 * Holds final payment outcomes in memory, by sale id, while the journal has not taken them. keep
 * stores one, overlaid lets readers see it on top of the stale row, and writeTo retries them and
 * drops those that were written. One mutex guards the map, which is lost when the process ends.
 */
#include "unwritten_outcomes.h"

#include "vimra/log/service_log.h"

namespace kevo {

journal::DbError UnwrittenOutcomes::write(journal::PaymentJournal& journal, const std::string& saleId,
                                          const Outcome& outcome)
{
    return journal.finish(saleId, outcome.state, outcome.httpStatus, outcome.replyBody, outcome.finishedAtMs,
                          outcome.receipt);
}

void UnwrittenOutcomes::keep(const std::string& saleId, Outcome outcome)
{
    locking::MutexLock lock(mu_);
    // A later outcome for the same sale replaces the earlier one.
    bySaleId_[saleId] = std::move(outcome);
}

journal::PaymentRecord UnwrittenOutcomes::overlaid(journal::PaymentRecord row) const
{
    locking::MutexLock lock(mu_);
    const auto found = bySaleId_.find(row.saleId);
    if (found == bySaleId_.end())
        return row;
    const Outcome& outcome = found->second;
    row.state = outcome.state;
    row.httpStatus = outcome.httpStatus;
    row.replyBody = outcome.replyBody;
    row.finishedAtMs = outcome.finishedAtMs;
    row.receipt = outcome.receipt;
    return row;
}

std::size_t UnwrittenOutcomes::writeTo(journal::PaymentJournal& journal)
{
    // The journal's lock is only ever taken inside this one.
    locking::MutexLock lock(mu_);
    for (auto it = bySaleId_.begin(); it != bySaleId_.end();) {
        // A set DbError means failure: the entry stays for the next call, and the remaining ones
        // are still tried.
        if (write(journal, it->first, it->second)) {
            ++it;
            continue;
        }
        logf("[BİLGİ] Ödeme sonucu kayda yazıldı (satış=%s, durum=%s)", it->first.c_str(),
             journal::paymentStateName(it->second.state));
        // erase returns the next entry; the old iterator is no longer valid.
        it = bySaleId_.erase(it);
    }
    return bySaleId_.size();
}

}  // namespace kevo
