// The service's routes served on a loopback port over a real DeviceManager,
// whose library is a scripted register, and a real payment journal, in a
// fresh working directory, with the service log captured.
#pragma once

#include "handlers.h"
#include "journal/payment_journal.h"
#include "journal/utc_time.h"
#include "running_server.h"
#include "scripted_register.h"
#include "simulator_process.h"
#include "test_client.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kevo::testing {

// Tests reach the routes over HTTP through call() and steer or inspect the register through
// device_. Declaration order matters: the journal is opened once the working directory exists, and
// the server comes last because its routes are built from the manager, the journal, gate_ and
// unwritten_.
class ServiceRoutes : public ::testing::Test {
protected:
    ServiceRoutes()
    {
        // Installed after the members are built, so lines logged during their set-up are not in
        // log_. The lock is there because the server's thread may log while the test searches.
        setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMu_);
            log_.push_back(line);
            logged_.notify_all();
        });
    }
    ~ServiceRoutes() override
    {
        // Destroying the server joins its thread, so it serves nothing more when the sink is
        // removed. The sink captures this and has to go before log_ is destroyed.
        server_.reset();
        setLogSink(nullptr);
    }

    ClientReply call(const std::string& method, const std::string& target, const std::string& body = "",
                     const ClientHeaders& headers = {})
    {
        return sendRequest(server_->port(), method, target, body, headers);
    }

    // Lines captured before the call count too.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(logMu_);
        return logged_.wait_for(lock, timeout, [&] {
            for (const auto& line : log_)
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

    vimratest::TempWorkDir workDir_;  // device_config.json and the journal land here
    std::mutex logMu_;
    std::condition_variable logged_;
    std::vector<std::string> log_;

    std::unique_ptr<journal::PaymentJournal> journal_ =
        journal::PaymentJournal::open(journal::PaymentJournal::kFileName, journal::unixMsNow()).journal;
    PaymentGate gate_;
    UnwrittenOutcomes unwritten_;
    std::shared_ptr<ScriptedRegister> device_ = std::make_shared<ScriptedRegister>();
    DeviceManager manager_{device_};
    std::unique_ptr<RunningServer> server_ =
        std::make_unique<RunningServer>(makeRoutes(manager_, PaymentServices{*journal_, gate_, unwritten_}));
};

}  // namespace kevo::testing
