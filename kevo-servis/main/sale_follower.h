// Follows payments whose outcome is not final to their end on the ECR, on a
// thread of its own between other requests, and records the outcome in the
// journal: payments that ended "uncertain", and payments a stopped service
// left in progress (restart recovery). It also writes the final rows the
// journal did not take when their replies went out.
#pragma once

#include "layer.h"

#include "common/annotated_mutex.h"
#include "journal/payment_journal.h"

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace kevo {

class DeviceManager;
class UnwrittenOutcomes;

class SaleFollower {
public:
    SaleFollower(DeviceManager& manager, journal::PaymentJournal& journal, UnwrittenOutcomes& unwritten,
                 std::chrono::milliseconds interval = std::chrono::seconds(2));
    ~SaleFollower();
    SaleFollower(const SaleFollower&) = delete;
    SaleFollower& operator=(const SaleFollower&) = delete;

    // Takes over the rows left in progress by an earlier run. Call once at
    // start, before any payment of this run is journalled.
    void adoptUnfinished();
    // Writes the outcomes the journal did not take before, then looks once
    // at every payment followed.
    void followOnce();
    // Looks again every interval on a thread of its own, until stop().
    void start() EXCLUDES(mu_);
    void stop() EXCLUDES(mu_);

private:
    void recover(const journal::PaymentRecord& record, std::vector<journal::PaymentRecord>& stillOpen);
    void settleUncertain(const journal::PaymentRecord& record);

    DeviceManager& manager_;
    journal::PaymentJournal& journal_;
    UnwrittenOutcomes& unwritten_;
    const std::chrono::milliseconds interval_;
    std::vector<journal::PaymentRecord> unfinished_;  // only the follower's thread uses it after start()
    locking::Mutex mu_;
    std::condition_variable wake_;
    bool stopping_ GUARDED_BY(mu_) = false;
    std::thread thread_;
};

}  // namespace kevo
