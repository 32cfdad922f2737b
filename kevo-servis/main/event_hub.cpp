#include "event_hub.h"

#include "journal/utc_time.h"
#include "metrics/service_metrics.h"
#include "vimra/log/service_log.h"

#include <algorithm>

namespace kevo {
namespace {

// How long an EventSource waits before it comes back, in milliseconds.
constexpr const char* kRetry = "retry: 3000\n\n";
constexpr const char* kHeartbeat = ": heartbeat\n\n";

}  // namespace

std::string eventText(std::int64_t id, const std::string& type, const std::string& data)
{
    return "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " + data + "\n\n";
}

EventHub::EventHub(journal::EventLog log, std::int64_t lastId, std::chrono::milliseconds heartbeat)
    : log_(log), heartbeat_(heartbeat), lastId_(lastId), thread_([this] { run(); })
{}

EventHub::~EventHub()
{
    close();
    thread_.join();
}

void EventHub::publish(std::string type, std::string data)
{
    {
        locking::MutexLock lock(mu_);
        if (closing_)
            return;
        pending_.push_back({std::move(type), std::move(data)});
    }
    wake_.notify_one();
}

void EventHub::close()
{
    locking::UniqueLock lock(mu_);
    closing_ = true;
    wake_.notify_one();
    // Once this returns no subscription is handed anything any more, so the
    // server that writes them may go.
    lock.wait(closed_, [this]() REQUIRES(mu_) { return ended_; });
}

std::shared_ptr<EventSubscription> EventHub::subscribe(std::optional<std::int64_t> lastEventId)
{
    locking::MutexLock lock(mu_);
    if (closing_)
        return nullptr;
    dropEndedLocked();
    if (subscribers_.size() >= kMaxSubscribers)
        return nullptr;
    std::string first = kRetry;
    std::int64_t cursor = lastId_;
    if (lastEventId) {
        journal::DbError error;
        const std::int64_t oldest = log_.oldestId(error);
        if (error)
            logf("[HATA] Olay kaydı okunamadı: %s", error->c_str());
        const bool kept = *lastEventId <= lastId_ && (oldest == 0 || *lastEventId >= oldest - 1);
        if (kept) {
            cursor = *lastEventId;
        } else {
            // The client missed events no longer kept (or knows ids this log
            // never gave): it starts over from what is kept.
            first += "event: reset\ndata: {\"oldest_id\":" + std::to_string(oldest) + "}\n\n";
            cursor = oldest > 0 ? oldest - 1 : lastId_;
        }
    }
    auto subscriber = std::make_shared<EventSubscription>(log_, cursor, lastId_ + 1, std::move(first));
    subscribers_.push_back(subscriber);
    metrics::eventSubscribers(subscribers_.size());
    return subscriber;
}

void EventHub::run()
{
    locking::UniqueLock lock(mu_);
    for (;;) {
        lock.waitFor(wake_, heartbeat_ / 3, [this]() REQUIRES(mu_) { return closing_ || !pending_.empty(); });
        std::vector<Pending> batch = std::move(pending_);
        pending_.clear();
        const bool closing = closing_;
        const std::int64_t lastId = lastId_;
        lock.unlock();
        // A batch that throws is lost, logged; the stream goes on.
        runContained("olay akışı", [&] {
            deliver(std::move(batch), lastId);
            sendHeartbeats();
        });
        lock.lock();
        if (closing && pending_.empty())
            break;
    }
    for (const auto& subscriber : subscribers_)
        subscriber->end();
    subscribers_.clear();
    metrics::eventSubscribers(0);
    ended_ = true;
    closed_.notify_all();
}

// Only this thread moves lastId_ on, so the ids after lastId stay free while
// the events are written without the lock.
void EventHub::deliver(std::vector<Pending> batch, std::int64_t lastId)
{
    for (Pending& event : batch) {
        const journal::LoggedEvent logged{++lastId, std::move(event.type), std::move(event.data)};
        if (auto error = log_.append(logged, journal::unixMsNow()))
            logf("[HATA] Olay kayda yazılamadı (id=%lld): %s", static_cast<long long>(logged.id), error->c_str());
        const std::string text = eventText(logged.id, logged.type, logged.data);
        locking::MutexLock lock(mu_);
        lastId_ = logged.id;
        for (const auto& subscriber : subscribers_)
            subscriber->push(text);
    }
    locking::MutexLock lock(mu_);
    dropEndedLocked();
}

void EventHub::dropEndedLocked()
{
    const auto before = subscribers_.size();
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [](const auto& subscriber) { return subscriber->ended(); }),
                       subscribers_.end());
    if (subscribers_.size() != before)
        metrics::eventSubscribers(subscribers_.size());
}

void EventHub::sendHeartbeats()
{
    const auto quietSince = std::chrono::steady_clock::now() - heartbeat_;
    locking::MutexLock lock(mu_);
    for (const auto& subscriber : subscribers_)
        if (subscriber->lastQueued() <= quietSince)
            subscriber->push(kHeartbeat);
}

EventSubscription::EventSubscription(journal::EventLog log, std::int64_t cursor, std::int64_t liveFrom,
                                     std::string first)
    : log_(log), cursor_(cursor), liveFrom_(liveFrom), lastQueued_(std::chrono::steady_clock::now())
{
    queue_.push_back(std::move(first));
}

void EventSubscription::next(std::function<void(std::optional<std::string>)> ready)
{
    locking::UniqueLock lock(mu_);
    waiting_ = std::move(ready);
    handOutLocked(lock);
}

// Gives the waiting caller, if any, what is due: the first bytes, then the
// missed events from the log, then the queue; none once ended.
void EventSubscription::handOutLocked(locking::UniqueLock& lock)
{
    if (!waiting_)
        return;
    const bool replaying = cursor_ + 1 < liveFrom_;
    std::optional<std::string> bytes;
    if (!queue_.empty() && (!replaying || queue_.front().rfind("retry:", 0) == 0)) {
        // While replaying, only the first bytes go before the log's events.
        const std::size_t count = replaying ? 1 : queue_.size();
        bytes.emplace();
        for (std::size_t i = 0; i < count; ++i) {
            *bytes += queue_.front();
            queue_.pop_front();
        }
    } else if (!ended_ && replaying) {
        // The caller is taken off first, so a push meanwhile hands out nothing.
        auto ready = std::move(waiting_);
        waiting_ = nullptr;
        const std::int64_t from = cursor_;
        std::int64_t through = from;
        bytes = lock.whileUnlocked([&] { return replayPage(from, through); });
        cursor_ = through;
        lock.whileUnlocked([&] { ready(std::move(bytes)); });
        return;
    } else if (!ended_) {
        return;  // waits for the next push
    }
    auto ready = std::move(waiting_);
    waiting_ = nullptr;
    lock.whileUnlocked([&] { ready(std::move(bytes)); });
}

std::optional<std::string> EventSubscription::replayPage(std::int64_t from, std::int64_t& through)
{
    journal::DbError error;
    const auto events = log_.between(from, liveFrom_ - 1, EventHub::kReplayPage, error);
    if (error) {
        // The log cannot give what was missed: end, the client comes back.
        logf("[HATA] Olay kaydı okunamadı: %s", error->c_str());
        return std::nullopt;
    }
    if (events.empty()) {
        // Ids the log never stored (a write that failed): nothing to give.
        through = liveFrom_ - 1;
        return std::string();
    }
    std::string bytes;
    for (const auto& event : events)
        bytes += eventText(event.id, event.type, event.data);
    through = events.back().id;
    return bytes;
}

bool EventSubscription::push(std::string text)
{
    locking::UniqueLock lock(mu_);
    if (ended_)
        return false;
    if (queue_.size() >= EventHub::kQueueLimit) {
        // Too far behind: cut off; the client resumes by id.
        ended_ = true;
        queue_.clear();
        handOutLocked(lock);
        return false;
    }
    queue_.push_back(std::move(text));
    lastQueued_ = std::chrono::steady_clock::now();
    handOutLocked(lock);
    return true;
}

void EventSubscription::end()
{
    locking::UniqueLock lock(mu_);
    ended_ = true;
    handOutLocked(lock);
}

void EventSubscription::cancel()
{
    locking::MutexLock lock(mu_);
    ended_ = true;
    queue_.clear();
    // Drops the caller's callback unheard: the caller has gone.
    waiting_ = nullptr;
}

bool EventSubscription::ended()
{
    locking::MutexLock lock(mu_);
    return ended_;
}

std::chrono::steady_clock::time_point EventSubscription::lastQueued()
{
    locking::MutexLock lock(mu_);
    return lastQueued_;
}

}  // namespace kevo
