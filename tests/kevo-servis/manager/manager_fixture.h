// A device manager over the scripted driver and the fake clock, with the
// service log captured.
#pragma once

#include "fake_clock.h"
#include "scripted_driver.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kevo::testing {

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver_->scriptSession();
        setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logMutex_);
            logLines_.push_back(line);
        });
    }
    void TearDown() override { setLogSink(nullptr); }

    // Connects to "ABCDEFGHIJKL" so the manager knows a device to reconnect
    // to, then forgets the calls that made.
    void connectDevice()
    {
        ASSERT_FALSE(manager_.Connect("ABCDEFGHIJKL", "", 0));
        callsAtConnect_ = driver_->calls().size();
    }
    // The driver calls since connectDevice.
    std::vector<std::string> callsSinceConnect() const
    {
        const auto all = driver_->calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(callsAtConnect_), all.end()};
    }
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(logMutex_);
        return std::any_of(logLines_.begin(), logLines_.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::string log()
    {
        std::lock_guard<std::mutex> guard(logMutex_);
        std::string all;
        for (const auto& line : logLines_) {
            all += line + "\n";
        }
        return all;
    }

    std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    DeviceManager manager_{driver_, clock_};
    std::size_t callsAtConnect_ = 0;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

}  // namespace kevo::testing
