/*
 * Admission and counting share one mutex, so a payment is either counted before close() or refused
 * by it, and waitUntilIdle() misses none.
 */
#include "payment_gate.h"

namespace kevo {

bool PaymentGate::enter()
{
    locking::MutexLock lock(mu_);
    if (closed_)
        return false;
    ++running_;
    return true;
}

void PaymentGate::leave()
{
    locking::MutexLock lock(mu_);
    --running_;
    left_.notify_all();
}

void PaymentGate::close()
{
    locking::MutexLock lock(mu_);
    closed_ = true;
}

void PaymentGate::waitUntilIdle()
{
    locking::UniqueLock lock(mu_);
    lock.wait(left_, [this]() REQUIRES(mu_) { return running_ == 0; });
}

}  // namespace kevo
