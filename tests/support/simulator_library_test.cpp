// The simulator against the real library: what the register model and the
// simulator's key handling promise beyond the connection tests.
#include "simulator_process.h"
#include "vimraext.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace vimratest {
namespace {

using namespace std::chrono_literals;

// State reports as the library hands them to its host.
struct ReportedStates {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, int32_t>> states;

    bool waitFor(int32_t ecrState, int32_t saleState)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&]() {
            for (const auto& state : states) {
                if (state == std::make_pair(ecrState, saleState)) {
                    return true;
                }
            }
            return false;
        });
    }
};
ReportedStates reported;

int32_t onEcrState(int32_t ecrState, int32_t saleState)
{
    std::lock_guard<std::mutex> lock(reported.mutex);
    reported.states.emplace_back(ecrState, saleState);
    reported.changed.notify_all();
    return 0;
}

class SimulatorWithLibrary : public ::testing::Test {
protected:
    void TearDown() override { vimraext_close_all(); }

    // The library keeps pairings across tests of one process, so every test
    // uses a serial number of its own.
    int32_t connect(int32_t mode, const char* serial)
    {
        return vimraext_initialize(mode, serial, "127.0.0.1", port_, 10000);
    }

    static int32_t ecrState()
    {
        int32_t state = -1;
        EXPECT_EQ(vimraext_ecr_state(5000, &state), VIMRAEXT_OK);
        return state;
    }

    TempWorkDir dir_;
    uint16_t port_ = freeTcpPort();
    SimulatorProcess ecr_;
};

TEST_F(SimulatorWithLibrary, AnswersFromTheRegisterAndReportsEveryChange)
{
    ASSERT_TRUE(ecr_.startConnecting(port_, {"--login-due"}));
    ASSERT_EQ(connect(1, "KQ0000000001"), VIMRAEXT_OK) << ecr_.transcript();
    vimraext_set_ecr_state_callback(onEcrState);
    EXPECT_EQ(ecrState(), 4) << "the login screen of --login-due";

    ASSERT_TRUE(ecr_.send("screen 5 1 0"));
    EXPECT_TRUE(ecr_.waitFor("state 5 1 0"));
    EXPECT_TRUE(reported.waitFor(5, 1));
    EXPECT_EQ(ecrState(), 5);

    // Outside a sale the sale state is always reported as 0.
    ASSERT_TRUE(ecr_.send("screen 7 1 0"));
    EXPECT_TRUE(ecr_.waitFor("state 7 0 0"));
    EXPECT_TRUE(reported.waitFor(7, 0));
    vimraext_set_ecr_state_callback(nullptr);
}

TEST_F(SimulatorWithLibrary, KeepsItsKeysAcrossConnectionsAndPairsAgainWhenAsked)
{
    ASSERT_TRUE(ecr_.startConnecting(port_, {"--serial", "KQ0000000002"}));
    ASSERT_EQ(connect(VIMRAEXT_MODE_FORGET_ON_CLOSE, "KQ0000000002"), VIMRAEXT_OK) << ecr_.transcript();
    ASSERT_TRUE(ecr_.waitFor("paired KQ0000000002"));
    EXPECT_EQ(ecrState(), 7);

    // The library forgot the pairing: the simulator pairs again and from
    // then on protects with the new keys.
    vimraext_close();
    ASSERT_TRUE(ecr_.waitFor("disconnected"));
    ASSERT_EQ(connect(1, "KQ0000000002"), VIMRAEXT_OK) << ecr_.transcript();
    ASSERT_TRUE(ecr_.waitFor("paired KQ0000000002"));
    EXPECT_EQ(ecrState(), 7);

    // This time the library keeps the keys: no pairing on reconnection.
    vimraext_close();
    ASSERT_TRUE(ecr_.waitFor("disconnected"));
    ASSERT_EQ(connect(1, "KQ0000000002"), VIMRAEXT_OK) << ecr_.transcript();
    EXPECT_EQ(ecrState(), 7);
    EXPECT_FALSE(ecr_.waitFor("paired", 0ms)) << ecr_.transcript();
}

}  // namespace
}  // namespace vimratest
