// An HttpServer on a free loopback port, serving on its own thread for the
// life of the object.
#pragma once

#include "http_server.h"

#include <gtest/gtest.h>

#include <thread>

namespace kevo::testing {

class RunningServer {
public:
    explicit RunningServer(RouteTable routes, ServerTimeouts timeouts = {}, RequestPolicy policy = {})
        : server_(std::move(routes), timeouts, std::move(policy))
    {
        const auto error = server_.listen("127.0.0.1", 0);
        EXPECT_FALSE(error) << *error;
        thread_ = std::thread([this] { server_.serve(); });
    }
    ~RunningServer()
    {
        server_.stop();
        thread_.join();
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    std::uint16_t port() const { return server_.port(); }
    void drainAndStop() { server_.drainAndStop(); }

private:
    HttpServer server_;
    std::thread thread_;
};

}  // namespace kevo::testing
