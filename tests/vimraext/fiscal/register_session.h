// One paired simulated ECR per test suite, reached through the shared
// library's C interface; every test starts on a freshly reset register.
#pragma once

#include "answer_bytes.h"
#include "simulator_process.h"
#include "vimraext.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fiscaltest {

class RegisterSession : public ::testing::Test {
protected:
    // Starts the simulator with serial, pairs and makes it the active device.
    static void open(const std::string& serial)
    {
        dir_ = std::make_unique<vimratest::TempWorkDir>();
        ecr_ = std::make_unique<vimratest::SimulatorProcess>();
        port_ = vimratest::freeTcpPort();
        const uint16_t port = port_;
        ASSERT_TRUE(ecr_->startConnecting(port, {"--serial", serial, "--print-ms", "20", "--card-ms", "20"}));
        ASSERT_EQ(vimraext_initialize(1, serial.c_str(), "127.0.0.1", port, 10000), VIMRAEXT_OK)
            << vimraext_error_detail() << ecr_->transcript();
        // State reports reach the library only once the register sees its work connection.
        ASSERT_TRUE(ecr_->waitFor("attached")) << ecr_->transcript();
        vimraext_set_ecr_state_callback(&RegisterSession::onEcrState);
    }

    static void close()
    {
        vimraext_set_ecr_state_callback(nullptr);
        vimraext_close_all();
        ecr_.reset();
        dir_.reset();
    }

    // A fresh register on the main menu with the default outcomes.
    void SetUp() override
    {
        ASSERT_TRUE(ecr_) << "the session did not open";
        ecr_->send("set card-outcome approve");
        ecr_->send("set no-paper 0");
        ecr_->send("set answer-late-ms 0");
        ecr_->send("reset");
        awaitControlLines();
        forgetCallbackStates();
    }

    // Changes a simulator switch before the test talks to the register again.
    void setOption(const std::string& name, const std::string& value)
    {
        ecr_->send("set " + name + " " + value);
        awaitControlLines();
    }

    // Control lines are carried out in order: a marker screen reported after
    // them proves the earlier ones took effect. Leaves the main menu showing.
    void awaitControlLines()
    {
        ecr_->send("screen 2");
        ecr_->send("screen 7");
        ASSERT_TRUE(ecr_->waitFor("state 2 0 0")) << ecr_->transcript();
        ASSERT_TRUE(ecr_->waitFor("state 7 0 0")) << ecr_->transcript();
        ecr_->skipPending();
    }

    vimratest::SimulatorProcess& ecr() { return *ecr_; }
    static uint16_t port() { return port_; }
    const vimratest::TempWorkDir& dir() { return *dir_; }

    // Puts the register on a screen and waits until it reported it.
    void showScreen(int ecrState, int saleState = 0, int saleMode = 0)
    {
        ecr_->send("screen " + std::to_string(ecrState) + " " + std::to_string(saleState) + " "
                   + std::to_string(saleMode));
        ASSERT_TRUE(ecr_->waitFor("state " + std::to_string(ecrState))) << ecr_->transcript();
    }

    // The hex of the fields of the next request with this command code.
    std::string requestFields(int commandCode)
    {
        const std::string prefix = "request " + std::to_string(commandCode);
        const auto line = ecr_->waitFor(prefix);
        if (!line)
            return "<no request " + std::to_string(commandCode) + ">";
        return line->size() > prefix.size() ? line->substr(prefix.size() + 1) : std::string();
    }

    static std::string hex(const AnswerBytes& bytes) { return bytes.bytes().toHex().toStdString(); }

    // The key-input request for keys typed in context, as the register receives it.
    static std::string keyInput(int ecrState, int saleState, int saleMode, const QVector<qint32>& keys, bool answer)
    {
        return hex(AnswerBytes() << qint32(ecrState) << qint32(saleState) << qint32(saleMode) << keys << answer);
    }

    // True once the library's ECR state callback saw state, within 5 s.
    bool callbackSaw(int32_t ecrState)
    {
        std::unique_lock<std::mutex> lock(statesMutex_);
        return statesChanged_.wait_for(lock, std::chrono::seconds(5), [ecrState] {
            return std::find(states_.begin(), states_.end(), ecrState) != states_.end();
        });
    }

    void forgetCallbackStates()
    {
        std::lock_guard<std::mutex> lock(statesMutex_);
        states_.clear();
    }

    // The ECR states the callback saw, in order, once there are count of
    // them or 5 s have passed.
    std::vector<int32_t> callbackStates(size_t count)
    {
        std::unique_lock<std::mutex> lock(statesMutex_);
        statesChanged_.wait_for(lock, std::chrono::seconds(5), [count] { return states_.size() >= count; });
        return states_;
    }

private:
    static int32_t onEcrState(int32_t ecrState, int32_t)
    {
        {
            std::lock_guard<std::mutex> lock(statesMutex_);
            states_.push_back(ecrState);
        }
        statesChanged_.notify_all();
        return 0;
    }

    static inline std::unique_ptr<vimratest::TempWorkDir> dir_;
    static inline uint16_t port_ = 0;
    static inline std::unique_ptr<vimratest::SimulatorProcess> ecr_;
    static inline std::mutex statesMutex_;
    static inline std::condition_variable statesChanged_;
    static inline std::vector<int32_t> states_;
};

// Keys as the ECR's keypad knows them.
inline QVector<qint32> keys(const char* text)
{
    QVector<qint32> result;
    for (const char* c = text; *c; ++c)
        result.append(qint32(*c));
    return result;
}

constexpr qint32 kF10 = 0x01000039;
constexpr qint32 kF11 = 0x0100003A;
constexpr qint32 kF13 = 0x0100003C;
constexpr qint32 kEnter = 0x01000005;
constexpr qint32 kEscape = 0x01000000;

inline VimraEcrSaleItem saleItem(uint64_t price, uint32_t multiplier, uint8_t section, const char* name)
{
    VimraEcrSaleItem item{};
    item.UnitPrice = price;
    item.Multiplier = multiplier;
    item.Section = section;
    std::snprintf(item.Name, sizeof item.Name, "%s", name);
    return item;
}

}  // namespace fiscaltest
