// The connection worker beside a busy export, against the simulated ECR. An
// export that works between two requests holds the API lock without waiting
// for the device, and no export does that for long on demand; so the test
// holds the lock itself, as such an export would (the static core, for the
// lock). No request makes the worker throw on demand either: the test hands
// it work that throws, as a failed allocation in a job or a handler would.

#include "base/export_table.h"
#include "base/state.h"
#include "connection/connection_helper.h"
#include "library_fixture.h"

#include <new>
#include <stdexcept>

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

    const locking::MutexLock exportRunning(vimraext::state().apiLock);
    ASSERT_TRUE(ecr.send("screen 5 1 8"));
    EXPECT_TRUE(StateReports::instance().waitFor({VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT})) << ecr.transcript();
}

// An exception on the worker ends no thread: a job an export handed over
// fails that export with the code of an outcome not known, an event of the
// worker's own is logged and lost, and the next export is served.
TEST_F(LibraryTest, AnExceptionOnTheWorkerFailsItsExportAndTheWorkerCarriesOn)
{
    const std::string serial = "KQ0000000332";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    vimraext::ConnectionHelper* const worker = vimraext::state().worker.load();

    const int32_t handedOver = vimraext::runExport(vimraext::exports::vimraext_ecr_state, [&]() -> int32_t {
        worker->runOnWorker([] { throw std::bad_alloc(); });
        return VIMRAEXT_OK;
    });
    EXPECT_EQ(handedOver, VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_SOCKET_RESOURCE);
    // Posted by the worker to itself, as its own events are (a post from
    // this thread would order nothing that thread checkers see).
    worker->runOnWorker([worker] {
        QMetaObject::invokeMethod(
            worker, [] { throw std::runtime_error("queued"); }, Qt::QueuedConnection);
    });

    int32_t ecrState = -1;
    EXPECT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    EXPECT_TRUE(appearsWithin(std::chrono::seconds(5), [&] {
        return log().find("ConnectionHelper::event(): exception: queued") != std::string::npos;
    })) << log();
    EXPECT_EQ(occurrences(log(), "ConnectionHelper::runHandedOverJobs(): exception: std::bad_alloc\n"), 1) << log();
    EXPECT_EQ(occurrences(log(), "] ERROR: vimraext_ecr_state - 2 / 518\n"), 1) << log();
}

}  // namespace
}  // namespace vimratest
