/*
 * Turns what the driver reports about the ECR into events for the hub, and answers a stream
 * request with a subscription to that hub. Driver callbacks and the calls for a payment's start
 * and end share the last screen, the attempt counter and the payment in hand, all under one mutex.
 * A payment's stages need an order: paymentAccepted(), then the driver's paymentAdded(), and only
 * then do screen changes announce further stages, until paymentEnded().
 */
#include "event_endpoint.h"

#include "device_route.h"
#include "json_reply.h"
#include "query_string.h"
#include "replies.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/payment_watch_rules.h"

#include <boost/json/object.hpp>

#include <optional>

namespace kevo {
namespace {

namespace json = boost::json;

// A whole decimal event id; none when absent, nullopt-of-value when bad.
std::optional<std::optional<std::int64_t>> lastEventIdOf(const HttpRequest& request)
{
    // A reconnecting EventSource sends this header by itself. The query parameter serves a first
    // connection, where a page cannot set headers; it is not consulted when the header is present,
    // even if that is empty.
    auto text = request.header("Last-Event-ID");
    if (!text)
        text = queryParameter(request.query, "last_event_id");
    if (!text)
        return std::optional<std::int64_t>();
    // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the sum below cannot
    // overflow.
    if (text->empty() || text->size() > 18)
        return std::nullopt;
    std::int64_t id = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return std::optional<std::int64_t>(id);
}

HttpReply events(EventHub* hub, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "GET"))
        return *reply;
    // The outer optional is empty for a malformed id, the inner one for an absent id, which
    // subscribes to new events without a replay.
    const auto lastEventId = lastEventIdOf(request);
    if (!lastEventId)
        return failure(badRequest("Last-Event-ID geçersiz: bir olay numarası (tam sayı) olmalı"));
    // A hub that is absent, closing or full gives null, and each case ends in the same reply.
    auto subscription = hub ? hub->subscribe(*lastEventId) : nullptr;
    if (!subscription)
        return failure({ErrorKind::Unavailable, "olay akışına en çok " + std::to_string(EventHub::kMaxSubscribers)
                                                    + " istemci bağlanabilir; biraz sonra tekrar deneyin"});
    HttpReply reply{200, "text/event-stream; charset=utf-8", "", {{"Cache-Control", "no-cache"}}};
    reply.stream = std::move(subscription);
    return reply;
}

}  // namespace

Route eventsRoute(EventHub* hub)
{
    // Inline: subscribing only queues; the stream is written as events come.
    return {[hub](const HttpRequest& request, const OneShotSignal&) { return events(hub, request); }, Lane::Inline};
}

void publishEvent(EventHub* hub, const char* type, const json::value& data)
{
    if (!hub)
        return;
    std::string text;
    appendJson(text, data);
    hub->publish(type, std::move(text));
}

Driver::Observer DeviceEvents::observer()
{
    // The callbacks hold a bare pointer to this object, so it must outlive whoever keeps the
    // observer.
    return {[this](int32_t ecrState, int32_t saleState) { screen(ecrState, saleState); },
            [this](const char* change, int32_t code, int32_t detail) { link(change, code, detail); },
            [this] { paymentAdded(); }};
}

void DeviceEvents::paymentAccepted(const std::string& saleId, const json::value& idempotencyKey)
{
    locking::MutexLock lock(mu_);
    // Replaces any earlier payment together with its flags, so the stages start afresh.
    payment_ = Payment{saleId, idempotencyKey};
    publishProgressLocked("accepted");
}

void DeviceEvents::paymentEnded()
{
    locking::MutexLock lock(mu_);
    payment_.reset();
}

void DeviceEvents::paymentAdded()
{
    locking::MutexLock lock(mu_);
    if (!payment_)
        return;
    // From here on progressOnScreenLocked() takes screens as belonging to this payment.
    payment_->keyPressed = true;
    publishProgressLocked("key_pressed");
}

void DeviceEvents::progressOnScreenLocked(int32_t ecrState, int32_t saleState)
{
    // Screens before the key press belong to the sale, not to its payment.
    if (!payment_ || !payment_->keyPressed)
        return;
    // The flags announce each stage once. Screens CardAtWork, Printing, MainMenu give
    // "waiting_for_card", then "card_read" and "printing" together, then nothing. Without a card
    // screen, Printing gives only "printing".
    const Screen shown = classifyScreen(ecrState, saleState);
    if (shown == Screen::CardAtWork && !payment_->cardSeen) {
        payment_->cardSeen = true;
        publishProgressLocked("waiting_for_card");
    }
    // The card terminal handed back to a receipt that prints or has closed:
    // the card was read and taken.
    if ((shown == Screen::Printing || shown == Screen::MainMenu) && payment_->cardSeen && !payment_->cardRead) {
        payment_->cardRead = true;
        publishProgressLocked("card_read");
    }
    if (shown == Screen::Printing && !payment_->printing) {
        payment_->printing = true;
        publishProgressLocked("printing");
    }
}

void DeviceEvents::publishProgressLocked(const char* stage)
{
    publishEvent(
        &hub_, "payment_progress",
        json::object{{"sale_id", payment_->saleId}, {"idempotency_key", payment_->idempotencyKey}, {"stage", stage}});
}

void DeviceEvents::screen(int32_t ecrState, int32_t saleState)
{
    locking::MutexLock lock(mu_);
    // A repeated pair stops here, so the payment's stages too move on only when the screen
    // changes.
    if (ecrState == ecrState_ && saleState == saleState_)
        return;
    ecrState_ = ecrState;
    saleState_ = saleState;
    // Published under the lock, so two changes keep their order.
    publishEvent(&hub_, "ecr_state",
                 json::object{{"ecr_state", ecrState},
                              {"ecr_state_name", ecrStateName(ecrState)},
                              {"sale_state", saleState},
                              {"sale_state_name", saleStateName(saleState)}});
    progressOnScreenLocked(ecrState, saleState);
}

void DeviceEvents::link(const char* change, int32_t code, int32_t detail)
{
    locking::MutexLock lock(mu_);
    if (std::string_view(change) != "up") {
        // The screen is unknown until the link is back.
        ecrState_ = -1;
        // With both at -1, the first screen after a reconnect is published even if it equals the
        // one before the break.
        saleState_ = -1;
    }
    const std::string_view state(change);
    // Two tries that end in a link are numbered 1 and 2, and the "up" event carries 2.
    if (state == "connecting")
        ++attempt_;
    json::object data{{"state", change}, {"code", code}, {"detail", detail}};
    if (state != "lost")
        data["attempt"] = attempt_;
    // Reset only after the number was copied into the event; the next series starts at 1.
    if (state == "up")
        attempt_ = 0;
    publishEvent(&hub_, "link", data);
}

}  // namespace kevo
