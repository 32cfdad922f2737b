// What the connection tests share: a temporary working directory for the
// library's files, the log file's lines, a raw loopback listener, and a
// teardown that leaves the library closed for the next test.
#pragma once

#include "simulator_process.h"
#include "vimraext.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vimratest {

constexpr int32_t kOrdinaryMode = 1;

// How often text occurs in haystack.
inline int occurrences(const std::string& haystack, const std::string& text)
{
    int count = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size()))
        ++count;
    return count;
}

// The library writes its lines at points of its own (an export's return, the
// worker going back to waiting), and nothing announces them: look again for a
// bounded while, far shorter than any wait the library itself is in.
inline bool appearsWithin(std::chrono::milliseconds bound, const std::function<bool()>& seen)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!seen()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LibraryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        vimraext_close_all();
        vimraext_close();
    }

    std::string log() const { return dir_.read("libvimraext_log.txt"); }

    // How often text occurs in the log file.
    int logCount(const std::string& text) const { return occurrences(log(), text); }

    int errorLines(const char* name, int32_t result, int32_t detail) const
    {
        return logCount("ERROR: " + std::string(name) + " - " + std::to_string(result) + " / "
                        + std::to_string(detail));
    }

    // The active serial, or empty when there is none.
    static std::string activeDevice()
    {
        char serial[13] = {};
        return vimraext_active_device(serial) == VIMRAEXT_OK ? std::string(serial) : std::string();
    }

    // Starts a simulator that connects to port and waits until it tries.
    static void startEcr(SimulatorProcess& ecr, uint16_t port, const std::string& serial,
                         std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"--serial", serial});
        ASSERT_TRUE(ecr.startConnecting(port, extra)) << ecr.transcript();
    }

    // initialize in the ordinary mode on 127.0.0.1:port.
    static int32_t connect(const std::string& serial, uint16_t port, uint32_t timeoutMs = 10000)
    {
        return vimraext_initialize(kOrdinaryMode, serial.c_str(), "127.0.0.1", port, timeoutMs);
    }

    TempWorkDir dir_;
};

// A plain listening socket on 127.0.0.1 (no accept until asked).
class RawListener {
public:
    RawListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 4) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RawListener()
    {
        if (peer_ >= 0)
            ::close(peer_);
        ::close(fd_);
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    uint16_t port() const { return port_; }
    // The connected peer's socket (accepted on first use).
    int peer()
    {
        if (peer_ < 0)
            peer_ = ::accept(fd_, nullptr, nullptr);
        return peer_;
    }
    bool send(const std::string& bytes)
    {
        return ::send(peer(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

// ECR state reports collected from the worker thread.
struct StateReports {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<int32_t, int32_t>> received;

    static StateReports& instance()
    {
        static StateReports reports;
        return reports;
    }
    static int32_t callback(int32_t ecrState, int32_t saleState)
    {
        StateReports& r = instance();
        std::lock_guard<std::mutex> guard(r.lock);
        r.received.emplace_back(ecrState, saleState);
        r.arrived.notify_all();
        return 0;
    }
    bool waitFor(std::pair<int32_t, int32_t> report)
    {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(10),
                                [&] { return std::find(received.begin(), received.end(), report) != received.end(); });
    }
};

// Hands the device layer a connection to peer in place of the active
// device's; handle is the one vimra_network_connect gave, which ends with the
// hand-over.
inline void handOverRawPeer(RawListener& peer, int32_t& handle)
{
    ASSERT_EQ(vimra_network_connect("127.0.0.1", peer.port(), 2000, &handle), VIMRA_NET_OK);
    ASSERT_GE(peer.peer(), 0);
    ASSERT_EQ(vimra_set_connection(handle), VIMRA_NET_OK);
}

}  // namespace vimratest
