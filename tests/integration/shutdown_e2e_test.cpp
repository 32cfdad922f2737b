// The orderly stop and the immediate one of kevo-servis while status
// requests wait for an ECR that does not answer: the real service, the real
// library and the simulated ECR, each in its own process.
#include "service_fixture.h"
#include "status_flood.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace kevo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kFloodClients = 20;
constexpr const char* kStatusRequest = "GET /api/v1/device/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class ShutdownEndToEnd : public ServiceEndToEnd {
protected:
    // With the ECR out of reach: one status request tries to reconnect to it,
    // which holds the device for many seconds, a flood of others waits behind
    // it in the device lane, and the service gets its first signal.
    void signalWhileStatusRequestsWaitForTheEcr()
    {
        reconnecting_.emplace(apiPort_);
        reconnecting_->send(kStatusRequest);
        ASSERT_TRUE(service_.waitForLog("[RECONNECT] Yeniden bağlanılıyor", from_));
        flood_ = std::make_unique<StatusFlood>(apiPort_, kFloodClients);
        // A connection the server has taken, for a request after the signal.
        late_.emplace(apiPort_);
        late_->send(requestBytes("GET", "/health"));
        ASSERT_EQ(late_->readReply().status, 200u);

        ASSERT_TRUE(service_.signal(SIGTERM));
        ASSERT_TRUE(service_.waitForLog("[BİLGİ] Durdurma sinyali (15)", from_));
    }

    // The waiting requests and later ones are answered at once, while the
    // reconnection still runs, and only with the shutdown's 503.
    void expectTheWaitingRequestsRefused()
    {
        ASSERT_TRUE(flood_->waitForReplies(kFloodClients));
        for (const auto& [status, count] : flood_->stop())
            EXPECT_TRUE(status == 503 || status == 0) << count << " replies with status " << status;
        late_->send(kStatusRequest);
        const auto refused = late_->readReply();
        EXPECT_EQ(refused.status, 503u);
        EXPECT_EQ(refused.body, "{\"success\":false,\"error\":\"servis kapanıyor; yeni ödeme isteği alınmıyor\"}\n");
    }

    std::size_t from_ = 0;
    std::optional<RawConnection> reconnecting_;
    std::optional<RawConnection> late_;
    std::unique_ptr<StatusFlood> flood_;
};

// The shutdown lets the reconnecting request finish: once the frozen ECR
// goes on, it answers, and the service exits cleanly.
TEST_F(ShutdownEndToEnd, WaitingRequestsAreRefusedAndTheRunningOneFinishes)
{
    startConnected();
    ASSERT_TRUE(ecr_.signal(SIGSTOP));  // keeps its keys, unlike a new ECR process
    from_ = service_.mark();
    signalWhileStatusRequestsWaitForTheEcr();
    expectTheWaitingRequestsRefused();
    ASSERT_TRUE(ecr_.signal(SIGCONT));
    ASSERT_TRUE(service_.waitForLog("[RECONNECT] Bağlantı kuruldu", from_, 30s));
    const auto status = reconnecting_->readReply();
    EXPECT_EQ(status.status, 200u) << status.body;
    EXPECT_EQ(service_.waitForExit(60s), 0);
    EXPECT_TRUE(service_.logged("[BİLGİ] Servis durduruldu", from_));
}

// The ECR has stopped: the shutdown waits for a reconnection of ten tries of
// ten seconds, and a second signal ends the service at once.
TEST_F(ShutdownEndToEnd, SecondSignalEndsTheServiceWhileTheShutdownWaits)
{
    startConnected();
    ASSERT_EQ(ecr_.stop(), 0);
    from_ = service_.mark();
    signalWhileStatusRequestsWaitForTheEcr();
    expectTheWaitingRequestsRefused();
    ASSERT_TRUE(service_.signal(SIGTERM));
    EXPECT_EQ(service_.waitForExit(30s), 1);
    EXPECT_TRUE(service_.logged("[UYARI] İkinci durdurma sinyali (15): servis hemen kapanıyor", from_));
    EXPECT_FALSE(service_.logged("[BİLGİ] Servis durduruldu", from_));
}

}  // namespace
}  // namespace kevo::testing
