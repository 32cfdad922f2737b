// GET /api/v1/events: the live event stream as server-sent events, and the
// events the service itself publishes into it.
#pragma once

#include "layer.h"

#include "common/annotated_mutex.h"
#include "event_hub.h"
#include "http_server.h"
#include "vimra/driver/driver.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kevo {

// The route; a null hub answers 503 (a service without a journal).
Route eventsRoute(EventHub* hub);

// Publishes `data` (written as compact JSON) as an event of `type`; nothing
// when there is no hub.
void publishEvent(EventHub* hub, const char* type, const boost::json::value& data);

// The device's side of the stream: the ECR's screen ("ecr_state", only when
// it changes), the link ("link", connection attempts numbered from the last
// time it was up) and the stages of the payment in hand ("payment_progress"),
// from what the binding sees. Only announces: nothing here decides a payment.
class DeviceEvents {
public:
    explicit DeviceEvents(EventHub& hub) : hub_(hub) {}
    Driver::Observer observer();

    // The payment of `saleId` was accepted: its stages are announced with its
    // ids until paymentEnded().
    void paymentAccepted(const std::string& saleId, const boost::json::value& idempotencyKey) EXCLUDES(mu_);
    void paymentEnded() EXCLUDES(mu_);

private:
    struct Payment {
        std::string saleId;
        boost::json::value idempotencyKey;
        bool keyPressed = false;
        bool cardSeen = false;
        bool cardRead = false;
        bool printing = false;
    };

    void screen(int32_t ecrState, int32_t saleState) EXCLUDES(mu_);
    void link(const char* change, int32_t code, int32_t detail) EXCLUDES(mu_);
    void paymentAdded() EXCLUDES(mu_);
    // The stage the screen shows of the payment in hand, once each.
    void progressOnScreenLocked(int32_t ecrState, int32_t saleState) REQUIRES(mu_);
    void publishProgressLocked(const char* stage) REQUIRES(mu_);

    EventHub& hub_;
    // Taken on the library's callback thread and on request threads.
    locking::Mutex mu_;
    int32_t ecrState_ GUARDED_BY(mu_) = -1;  // the last published; -1 before the first
    int32_t saleState_ GUARDED_BY(mu_) = -1;
    int attempt_ GUARDED_BY(mu_) = 0;  // connection attempts since the link was last up
    std::optional<Payment> payment_ GUARDED_BY(mu_);
};

}  // namespace kevo
