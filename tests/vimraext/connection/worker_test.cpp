// The connection worker beside a busy export, against the simulated ECR. An
// export that works between two requests holds the API lock without waiting
// for the device, and no export does that for long on demand; so the test
// holds the lock itself, as such an export would (the static core, for the
// lock).

#include "base/state.h"
#include "library_fixture.h"

#include <mutex>

namespace vimratest {
namespace {

// The worker needs nothing that the API lock guards to read a device's
// frames: a state report reaches the host callback while an export holds the
// lock, not only once it has returned.
TEST_F(LibraryTest, AReportReachesTheCallbackWhileAnExportHoldsTheApiLock)
{
    const std::string serial = "KQ0000000331";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    // A screen changed before the register has taken its side of the work
    // connection is reported to nobody.
    ASSERT_TRUE(ecr.waitFor("attached")) << ecr.transcript();
    vimraext_set_ecr_state_callback(&StateReports::callback);

    std::lock_guard<std::mutex> exportRunning(vimraext::state().apiLock);
    ASSERT_TRUE(ecr.send("screen 5 1 8"));
    EXPECT_TRUE(StateReports::instance().waitFor({VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT})) << ecr.transcript();
}

}  // namespace
}  // namespace vimratest
