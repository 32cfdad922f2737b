#include "payment_gate.h"

namespace kevo {

bool PaymentGate::enter()
{
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_)
        return false;
    ++running_;
    return true;
}

void PaymentGate::leave()
{
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    left_.notify_all();
}

void PaymentGate::close()
{
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
}

void PaymentGate::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mu_);
    left_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace kevo
