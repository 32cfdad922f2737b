// The live event stream's hub over a real journal file: numbering, resuming
// by id, the reset for ids no longer kept, the subscriber limit, heartbeats,
// and a subscriber that stops reading.
#include "event_hub.h"
#include "journal/event_log.h"
#include "journal/payment_journal.h"

#include "simulator_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace kevo {
namespace {

using namespace std::chrono_literals;

// One fixed time for every opening of the journal, so nothing in it grows older between one hub
// and the next.
constexpr std::int64_t kNow = 1'765'782'000'000;

// A reader of one subscription, as the HTTP session is: it asks for the next
// bytes whenever the last have been taken, on a thread of its own.
class Reader {
public:
    explicit Reader(std::shared_ptr<EventSubscription> subscription)
        : subscription_(std::move(subscription)), thread_([this] { read(); })
    {}
    ~Reader()
    {
        // A cancelled subscription drops the callback it holds unheard.
        subscription_->cancel();
        {
            // stop is set under the lock, so the reading thread cannot miss it between testing its
            // condition and going to sleep. It is needed besides cancel() because a dropped
            // callback leaves answered false, and the thread would wait for good.
            std::lock_guard<std::mutex> lock(state_->mu);
            state_->stop = true;
        }
        state_->changed.notify_all();
        thread_.join();
    }

    // Waits until the text read so far holds `part`.
    bool waitFor(const std::string& part, std::chrono::milliseconds limit = 5s)
    {
        // Searches all the text since the start, so a part that has already arrived counts at
        // once. Callers end an id with its line feed, because "id: 3" alone would also match "id:
        // 30".
        std::unique_lock<std::mutex> lock(state_->mu);
        return state_->changed.wait_for(lock, limit, [&] { return state_->text.find(part) != std::string::npos; });
    }
    bool waitForEnd(std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> lock(state_->mu);
        return state_->changed.wait_for(lock, limit, [&] { return state_->ended; });
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        return state_->text;
    }

private:
    // Shared with the callbacks, which may outlive the reader.
    struct State {
        std::mutex mu;
        std::condition_variable changed;
        std::string text;
        bool answered = false;
        bool ended = false;
        bool stop = false;
    };

    // Keeps one request open at a time. The lock is taken after next() has returned, so a callback
    // that runs inside next() can take it as well. answered remembers such an early callback,
    // whose notification came before anyone was waiting.
    void read()
    {
        for (;;) {
            subscription_->next([state = state_](std::optional<std::string> bytes) {
                {
                    std::lock_guard<std::mutex> lock(state->mu);
                    state->answered = true;
                    if (bytes)
                        state->text += *bytes;
                    else
                        state->ended = true;
                }
                state->changed.notify_all();
            });
            std::unique_lock<std::mutex> lock(state_->mu);
            state_->changed.wait(lock, [&] { return state_->answered || state_->stop; });
            // Cleared before the next request is made; otherwise the loop would take the old
            // answer for the new one.
            state_->answered = false;
            if (state_->ended || state_->stop)
                return;
        }
    }

    std::shared_ptr<EventSubscription> subscription_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    // Declared last because it starts in the constructor and uses the two members above at once.
    std::thread thread_;
};

class EventHubTest : public ::testing::Test {
protected:
    // Opens the journal in the test's directory, so a second call in the same test finds the
    // events of the first, as after a restart. The earlier hub has to be gone by then, since
    // assigning journal_ destroys the journal it was built on. prepare() hands back the last id
    // used, and the hub numbers on from there.
    std::unique_ptr<EventHub> openHub(std::chrono::milliseconds heartbeat = 15s)
    {
        auto opened = journal::PaymentJournal::open(journal::PaymentJournal::kFileName, kNow);
        journal_ = std::move(opened.journal);
        std::int64_t lastId = -1;
        EXPECT_FALSE(journal::EventLog::prepare(*journal_, kNow, lastId));
        return std::make_unique<EventHub>(journal::EventLog(*journal_), lastId, heartbeat);
    }

    // Declared before the journal, so it is destroyed after it and the file is closed before its
    // directory goes.
    vimratest::TempWorkDir dir_;
    std::unique_ptr<journal::PaymentJournal> journal_;
};

TEST_F(EventHubTest, NumbersEventsAndResumesAfterTheLastOneSeenAlsoAfterARestart)
{
    {
        auto hub = openHub();
        Reader live(hub->subscribe(std::nullopt));
        for (int i = 1; i <= 3; ++i)
            hub->publish("tick", "{\"n\":" + std::to_string(i) + "}");
        ASSERT_TRUE(live.waitFor("id: 3\n"));
        EXPECT_EQ(live.text(), "retry: 3000\n\n"
                               "id: 1\nevent: tick\ndata: {\"n\":1}\n\n"
                               "id: 2\nevent: tick\ndata: {\"n\":2}\n\n"
                               "id: 3\nevent: tick\ndata: {\"n\":3}\n\n");
    }
    // The new hub goes on with id 4. That event is published before anyone subscribes, so resuming
    // after id 1 has to fetch 2, 3 and 4 from the log.
    auto hub = openHub();
    hub->publish("tick", "{\"n\":4}");
    Reader resumed(hub->subscribe(1));
    ASSERT_TRUE(resumed.waitFor("id: 4\n"));
    EXPECT_EQ(resumed.text(), "retry: 3000\n\n"
                              "id: 2\nevent: tick\ndata: {\"n\":2}\n\n"
                              "id: 3\nevent: tick\ndata: {\"n\":3}\n\n"
                              "id: 4\nevent: tick\ndata: {\"n\":4}\n\n");
    // An id this log never gave: a reset, then everything kept.
    Reader lost(hub->subscribe(99));
    ASSERT_TRUE(lost.waitFor("id: 4\n"));
    EXPECT_EQ(lost.text().rfind("retry: 3000\n\nevent: reset\ndata: {\"oldest_id\":1}\n\nid: 1\n", 0), 0u)
        << lost.text();
}

TEST_F(EventHubTest, AReplayLongerThanAPageComesWhole)
{
    auto hub = openHub();
    // Two full pages and a part of a third, so the replay has to cross a page boundary twice and
    // end on a short page.
    const int count = EventHub::kReplayPage * 2 + 7;
    {
        Reader all(hub->subscribe(std::nullopt));
        for (int i = 1; i <= count; ++i)
            hub->publish("tick", "{}");
        ASSERT_TRUE(all.waitFor("id: " + std::to_string(count) + "\n"));
    }
    Reader replay(hub->subscribe(0));
    ASSERT_TRUE(replay.waitFor("id: " + std::to_string(count) + "\n"));
    const std::string text = replay.text();
    std::size_t at = 0;
    // Each search starts behind the previous match, so the ids must be there without a gap and
    // also in rising order.
    for (int i = 1; i <= count; ++i) {
        const auto found = text.find("id: " + std::to_string(i) + "\n", at);
        ASSERT_NE(found, std::string::npos) << i;
        at = found + 1;
    }
}

TEST_F(EventHubTest, ASubscriberThatStopsReadingIsCutOffAndTheOthersGetEverything)
{
    auto hub = openHub();
    const auto stalled = hub->subscribe(std::nullopt);  // never asks for bytes
    Reader reading(hub->subscribe(std::nullopt));
    // Ten more than a queue may hold, which takes the subscriber that never reads over its limit.
    const int count = static_cast<int>(EventHub::kQueueLimit) + 10;
    for (int i = 1; i <= count; ++i)
        hub->publish("tick", "{}");
    ASSERT_TRUE(reading.waitFor("id: " + std::to_string(count) + "\n"));
    EXPECT_TRUE(stalled->ended());
    // Its client comes back by id and gets what it missed.
    std::promise<std::optional<std::string>> first;
    // An ended subscription answers next() with no value, which is how its reader learns of the
    // end. The callback refers to the local promise, so get() has to wait for it before the test
    // returns.
    stalled->next([&](std::optional<std::string> bytes) { first.set_value(std::move(bytes)); });
    EXPECT_FALSE(first.get_future().get());
    Reader back(hub->subscribe(0));
    EXPECT_TRUE(back.waitFor("id: " + std::to_string(count) + "\n"));
}

TEST_F(EventHubTest, AtMostSixteenSubscribersAndAQuietStreamGetsHeartbeats)
{
    auto hub = openHub(50ms);
    // Held by pointer because a Reader cannot be moved: its thread works on this very object.
    std::vector<std::unique_ptr<Reader>> readers;
    for (std::size_t i = 0; i < EventHub::kMaxSubscribers; ++i) {
        auto subscription = hub->subscribe(std::nullopt);
        ASSERT_TRUE(subscription);
        readers.push_back(std::make_unique<Reader>(subscription));
    }
    EXPECT_FALSE(hub->subscribe(std::nullopt));
    // The hub was opened with a 50 ms heartbeat; the default of 15 s would outlast the 5 s that
    // waitFor() allows.
    EXPECT_TRUE(readers.front()->waitFor(": heartbeat\n\n"));
    // A client that went frees its place.
    readers.pop_back();
    EXPECT_TRUE(hub->subscribe(std::nullopt));
}

// The end is reported after the queued events, so once waitForEnd() returns the text is complete
// and can be searched without waiting. A closed hub gives out no more subscriptions.
TEST_F(EventHubTest, ClosingDeliversWhatWasPublishedThenEnds)
{
    auto hub = openHub();
    Reader reader(hub->subscribe(std::nullopt));
    hub->publish("service", "{\"state\":\"stopping\"}");
    hub->close();
    EXPECT_TRUE(reader.waitForEnd());
    EXPECT_NE(reader.text().find("event: service\n"), std::string::npos);
    EXPECT_FALSE(hub->subscribe(std::nullopt));
}

}  // namespace
}  // namespace kevo
