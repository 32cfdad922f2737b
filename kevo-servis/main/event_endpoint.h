// GET /api/v1/events: the live event stream as server-sent events, and the
// events the service itself publishes into it.
#pragma once

#include "event_hub.h"
#include "http_server.h"
#include "vimra/driver/driver.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace kevo {

// The route; a null hub answers 503 (a service without a journal).
Route eventsRoute(EventHub* hub);

// Publishes `data` (written as compact JSON) as an event of `type`; nothing
// when there is no hub.
void publishEvent(EventHub* hub, const char* type, const boost::json::value& data);

// The device's side of the stream: the ECR's screen ("ecr_state", only when
// it changes) and the link ("link"), from what the binding sees.
class DeviceEvents {
public:
    explicit DeviceEvents(EventHub& hub) : hub_(hub) {}
    Driver::Observer observer();

private:
    void screen(int32_t ecrState, int32_t saleState);
    void link(const char* change, int32_t code, int32_t detail);

    EventHub& hub_;
    std::mutex mu_;
    int32_t ecrState_ = -1;  // the last published; -1 before the first
    int32_t saleState_ = -1;
};

}  // namespace kevo
