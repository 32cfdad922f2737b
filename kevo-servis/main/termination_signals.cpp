#include "termination_signals.h"

#include "vimra/log/service_log.h"

#include <csignal>
#include <cstdlib>

namespace kevo {

TerminationSignals::TerminationSignals(std::function<void(int signal)> onFirst)
    : onFirst_(std::move(onFirst)), signals_(ioc_, SIGINT, SIGTERM)
{
    await();
    listener_ = std::thread([this] {
        while (!runContained("durdurma sinyali", [this] { ioc_.run(); })) {
        }
    });
}

TerminationSignals::~TerminationSignals()
{
    ioc_.stop();
    listener_.join();
    if (shutdown_.joinable())
        shutdown_.join();
}

void TerminationSignals::await()
{
    signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
        if (ec)
            return;
        if (shutdown_.joinable()) {
            // The journal keeps the running payment as in progress; the next
            // start resolves it.
            logf("[UYARI] İkinci durdurma sinyali (%d): servis hemen kapanıyor", signal);
            std::_Exit(EXIT_FAILURE);
        }
        shutdown_ = std::thread([this, signal] {
            // An orderly end that cannot run must not leave the service
            // half stopped: the next start resolves the journal as above.
            if (!runContained("kapanış", [this, signal] { onFirst_(signal); }))
                std::_Exit(EXIT_FAILURE);
        });
        await();
    });
}

}  // namespace kevo
