// The live event stream: events are numbered and stored in the event log by
// one thread of the hub, then handed to every subscriber's bounded queue, so
// that neither the disk nor a slow subscriber ever holds up the device or
// another subscriber. A subscriber that falls a whole queue behind is cut
// off and comes back with the id of the last event it saw.
#pragma once

#include "layer.h"

#include "common/annotated_mutex.h"
#include "http_server.h"
#include "journal/event_log.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kevo {

class EventSubscription;

class EventHub {
public:
    static constexpr std::size_t kMaxSubscribers = 16;
    // Events (and heartbeats) a subscriber may have waiting.
    static constexpr std::size_t kQueueLimit = 256;
    // Events read from the log at a time when a subscriber catches up.
    static constexpr int kReplayPage = 200;

    // `lastId` is the log's newest id; a subscriber that has heard nothing
    // for `heartbeat` gets a comment line.
    EventHub(journal::EventLog log, std::int64_t lastId,
             std::chrono::milliseconds heartbeat = std::chrono::seconds(15));
    // Ends every subscription after the events published so far.
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Queues one event (`data` one line of JSON); never waits for the disk.
    void publish(std::string type, std::string data) EXCLUDES(mu_);
    // A subscriber that gets the events after `lastEventId` first (a "reset"
    // event and every kept one when that id is no longer kept), or only new
    // events without one; none when kMaxSubscribers are connected.
    std::shared_ptr<EventSubscription> subscribe(std::optional<std::int64_t> lastEventId) EXCLUDES(mu_);
    // Stores and hands out what is queued, then ends every subscription, and
    // returns once that is done; later events are dropped.
    void close() EXCLUDES(mu_);

private:
    struct Pending {
        std::string type;
        std::string data;
    };

    void run() EXCLUDES(mu_);
    void deliver(std::vector<Pending> batch, std::int64_t lastId) EXCLUDES(mu_);
    void sendHeartbeats() EXCLUDES(mu_);
    // Forgets the subscriptions that have ended.
    void dropEndedLocked() REQUIRES(mu_);

    journal::EventLog log_;
    const std::chrono::milliseconds heartbeat_;
    locking::Mutex mu_;
    std::condition_variable wake_;
    std::condition_variable closed_;  // the thread has ended every subscription
    std::vector<Pending> pending_ GUARDED_BY(mu_);
    std::vector<std::shared_ptr<EventSubscription>> subscribers_ GUARDED_BY(mu_);
    std::int64_t lastId_ GUARDED_BY(mu_);  // the newest event handed out
    bool closing_ GUARDED_BY(mu_) = false;
    bool ended_ GUARDED_BY(mu_) = false;
    std::thread thread_;  // last: it uses everything above
};

// One subscriber's stream of server-sent events.
class EventSubscription : public ReplyStream {
public:
    EventSubscription(journal::EventLog log, std::int64_t cursor, std::int64_t liveFrom, std::string first);

    void next(std::function<void(std::optional<std::string>)> ready) override;
    void cancel() override;

    // Used by the hub. False once the subscription has ended.
    bool push(std::string text) EXCLUDES(mu_);
    void end() EXCLUDES(mu_);
    bool ended() EXCLUDES(mu_);
    // Time of the last bytes queued.
    std::chrono::steady_clock::time_point lastQueued() EXCLUDES(mu_);

private:
    // Events after `from` from the log, and the id of the last; none when
    // the log cannot be read.
    std::optional<std::string> replayPage(std::int64_t from, std::int64_t& through);
    // Gives the lock up while it reads the log and while the caller is
    // handed its bytes.
    void handOutLocked(locking::UniqueLock& lock) REQUIRES(mu_);

    journal::EventLog log_;
    locking::Mutex mu_;
    std::deque<std::string> queue_ GUARDED_BY(mu_);
    std::function<void(std::optional<std::string>)> waiting_ GUARDED_BY(mu_);
    // Events after `cursor_` and before `liveFrom_` come from the log.
    std::int64_t cursor_ GUARDED_BY(mu_);
    const std::int64_t liveFrom_;
    bool ended_ GUARDED_BY(mu_) = false;
    std::chrono::steady_clock::time_point lastQueued_ GUARDED_BY(mu_);
};

// "id: N\nevent: TYPE\ndata: DATA\n\n".
std::string eventText(std::int64_t id, const std::string& type, const std::string& data);

}  // namespace kevo
