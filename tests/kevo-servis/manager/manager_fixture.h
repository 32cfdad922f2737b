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
    void SetUp() override {
        setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logMu);
            logLines.push_back(line);
        });
    }
    void TearDown() override { setLogSink(nullptr); }

    // Connects to "ABCDEFGHIJKL" so the manager knows a device to reconnect
    // to, then forgets the calls that made.
    void connectDevice() {
        ASSERT_FALSE(manager.Connect("ABCDEFGHIJKL", "", 0));
        driver->script("Connect", {});
        calls0 = driver->calls().size();
    }
    // The driver calls since connectDevice.
    std::vector<std::string> callsSinceConnect() const {
        const auto all = driver->calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(calls0), all.end()};
    }
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(logMu);
        return std::any_of(logLines.begin(), logLines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    std::string log() {
        std::lock_guard<std::mutex> guard(logMu);
        std::string all;
        for (const auto& line : logLines) {
            all += line + "\n";
        }
        return all;
    }

    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    DeviceManager manager{driver, clock};
    std::size_t calls0 = 0;
    std::mutex logMu;
    std::vector<std::string> logLines;
};

}  // namespace kevo::testing
