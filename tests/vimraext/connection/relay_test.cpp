// The service-centre relay path. The relay's ports are fixed (50902, and
// 50900 in the forget-on-close mode), so these tests run one at a time.

#include "library_fixture.h"

namespace vimratest {
namespace {

// The limited broadcast address names no single host. Given as the device address it selects the
// relay path, so the tests can pass port 0 with it.
constexpr char kRelayAddress[] = "255.255.255.255";
constexpr uint16_t kRelayPort = 50902;
constexpr uint16_t kForgetOnCloseRelayPort = 50900;

TEST_F(LibraryTest, RelayPathPairsAndAnswers)
{
    const std::string serial = "KQ0000000201";
    SimulatorProcess relay;
    ASSERT_TRUE(relay.startRelay(kRelayPort, {"--serial", serial})) << relay.transcript();

    // The relay path ignores the port.
    ASSERT_EQ(vimraext_initialize(kOrdinaryMode, serial.c_str(), kRelayAddress, 0, 5000), VIMRAEXT_OK)
        << vimraext_error_detail() << relay.transcript();
    // The result code is the library's view; this checks that the relay also completed the
    // pairing, under the same serial.
    EXPECT_TRUE(relay.waitFor("paired " + serial));
    // Starts at a value that is not expected, so a call that succeeds without writing the state
    // fails the test.
    int32_t ecrState = -1;
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(ecrState, VIMRA_ECR_MAIN_MENU);
}

TEST_F(LibraryTest, RelayWithAWrongEchoIsRefused)
{
    const std::string serial = "KQ0000000202";
    SimulatorProcess relay;
    ASSERT_TRUE(relay.startRelay(kRelayPort, {"--serial", serial, "--wrong-echo"})) << relay.transcript();

    EXPECT_EQ(vimraext_initialize(kOrdinaryMode, serial.c_str(), kRelayAddress, 0, 5000), VIMRAEXT_INVALID_ARGUMENT);
    EXPECT_EQ(vimraext_error_detail(), 0);
    EXPECT_EQ(errorLines("ConnectionHelper::connectToDevice", 4, 0), 1);
    // The refused connection must not leave its serial behind as the active device.
    EXPECT_EQ(activeDevice(), "");
}

TEST_F(LibraryTest, ForgetOnCloseModeUsesItsOwnRelayPortAndPairsEachTime)
{
    const std::string serial = "KQ0000000203";
    SimulatorProcess relay;
    ASSERT_TRUE(relay.startRelay(kForgetOnCloseRelayPort, {"--serial", serial})) << relay.transcript();

    ASSERT_EQ(vimraext_initialize(VIMRAEXT_MODE_FORGET_ON_CLOSE, serial.c_str(), kRelayAddress, 0, 5000), VIMRAEXT_OK)
        << vimraext_error_detail() << relay.transcript();
    // Closing drops the pairing in this mode, so the second initialize has to pair again. That
    // makes one log line for each initialize, two in all; a pairing that survived the close would
    // leave the count at 1.
    vimraext_close();
    ASSERT_EQ(vimraext_initialize(VIMRAEXT_MODE_FORGET_ON_CLOSE, serial.c_str(), kRelayAddress, 0, 5000), VIMRAEXT_OK)
        << vimraext_error_detail() << relay.transcript();
    EXPECT_EQ(logCount("Pairing needed."), 2);
}

}  // namespace
}  // namespace vimratest
