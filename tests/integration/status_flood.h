// Many clients asking for the device status at once, each on its own
// kept-alive connection, one request after the other, until stopped. Runs on
// one thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <thread>

namespace kevo::testing {

class StatusFlood {
public:
    StatusFlood(std::uint16_t port, int clients);
    ~StatusFlood();  // stops
    StatusFlood(const StatusFlood&) = delete;
    StatusFlood& operator=(const StatusFlood&) = delete;

    // Waits until the clients have had that many replies together.
    bool waitForReplies(long count);
    // Ends every client, closes its connection, and returns the replies by
    // status; status 0 counts failed connections and reads. Call once.
    std::map<unsigned, long> stop();

    struct State;  // shared with the clients

private:
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kevo::testing
