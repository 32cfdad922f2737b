// SIGINT and SIGTERM as the service's orderly stop: the first one runs the
// shutdown on a thread of its own, a second one ends the process at once.
// The signals are taken on a further thread that runs nothing else, so no
// wait of the shutdown can keep the second one from being acted on.
#pragma once

#include "layer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <functional>
#include <thread>

namespace kevo {

class TerminationSignals {
public:
    // Listens from now on; onFirst runs on its own thread with the signal's
    // number.
    explicit TerminationSignals(std::function<void(int signal)> onFirst);
    // Stops listening and waits for onFirst if it started.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void await();

    std::function<void(int signal)> onFirst_;
    boost::asio::io_context ioc_;
    boost::asio::signal_set signals_;
    std::thread listener_;
    std::thread shutdown_;
};

}  // namespace kevo
