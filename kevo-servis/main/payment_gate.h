// Admission of payment requests, closed when the service shuts down: running
// payments finish, new ones are refused.
#pragma once

#include "layer.h"

#include "common/annotated_mutex.h"

#include <condition_variable>

namespace kevo {

class PaymentGate {
public:
    // False once closed; otherwise the caller must leave() when done.
    bool enter() EXCLUDES(mu_);
    void leave() EXCLUDES(mu_);
    // Refuses every later enter().
    void close() EXCLUDES(mu_);
    // Waits until the payments admitted before close() have left.
    void waitUntilIdle() EXCLUDES(mu_);

private:
    locking::Mutex mu_;
    std::condition_variable left_;
    bool closed_ GUARDED_BY(mu_) = false;
    int running_ GUARDED_BY(mu_) = 0;
};

// Holds a place at the gate for one scope.
class PaymentAdmission {
public:
    explicit PaymentAdmission(PaymentGate& gate) : gate_(gate), admitted_(gate.enter()) {}
    ~PaymentAdmission()
    {
        if (admitted_)
            gate_.leave();
    }
    PaymentAdmission(const PaymentAdmission&) = delete;
    PaymentAdmission& operator=(const PaymentAdmission&) = delete;
    bool admitted() const { return admitted_; }

private:
    PaymentGate& gate_;
    const bool admitted_;
};

}  // namespace kevo
