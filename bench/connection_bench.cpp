// The library's request/answer round trip against the simulated ECR, beside a
// bare loopback TCP request/answer of the same sizes measured in the same run,
// and the time of a first pairing.

#include "simulator_process.h"
#include "vimraext.h"

#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int32_t kOrdinaryMode = 1;
// On the wire, both ways: 4-byte length, then a protected frame (length,
// serial, ciphertext and MAC elements of 32 bytes each, CRC).
constexpr size_t kWireMessageSize = 4 + 2 + 12 + (3 + 1 + 32) + (3 + 1 + 32) + 2;

// The library's files go to a scratch directory, not the caller's.
vimratest::TempWorkDir& workDir()
{
    static vimratest::TempWorkDir dir;
    return dir;
}

// One simulated ECR, paired once: the benchmark function runs several times,
// and the library keeps its keys between runs while a new simulator would not.
struct ConnectedEcr {
    vimratest::SimulatorProcess process;
    const std::string serial = "KQ0000000301";
    bool connected = false;

    ConnectedEcr()
    {
        workDir();
        const uint16_t port = vimratest::freeTcpPort();
        connected = process.startConnecting(port, {"--serial", serial})
                    && vimraext_initialize(kOrdinaryMode, serial.c_str(), "127.0.0.1", port, 10000) == VIMRAEXT_OK;
    }
    static ConnectedEcr& instance()
    {
        static ConnectedEcr ecr;
        return ecr;
    }
};

void BM_EcrStateRoundTrip(benchmark::State& state)
{
    ConnectedEcr& ecr = ConnectedEcr::instance();
    if (!ecr.connected) {
        state.SkipWithError("the simulated ECR could not be connected");
        return;
    }
    // Interleaved with the pairing benchmark, whose device is active after it.
    if (vimraext_set_active_device(ecr.serial.c_str()) != VIMRAEXT_OK) {
        state.SkipWithError("the simulated ECR could not be made the active device");
        return;
    }
    int32_t ecrState = 0;
    for (auto _ : state) {
        const int32_t result = vimraext_ecr_state(5000, &ecrState);
        if (result != VIMRAEXT_OK) {
            const std::string error = "vimraext_ecr_state: " + std::to_string(result) + " / "
                                      + std::to_string(vimraext_error_detail()) + "\n" + ecr.process.transcript();
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

int listenOnLoopback(uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool exchange(int fd, char* buffer, size_t size, bool sendFirst)
{
    const auto sendAll = [&] { return ::send(fd, buffer, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size); };
    const auto receiveAll = [&] { return ::recv(fd, buffer, size, MSG_WAITALL) == static_cast<ssize_t>(size); };
    return sendFirst ? sendAll() && receiveAll() : receiveAll() && sendAll();
}

// The floor under the library's figure: one request and one answer of the
// same sizes between two threads over loopback TCP.
void BM_BareLoopbackRoundTrip(benchmark::State& state)
{
    uint16_t port = 0;
    const int listener = listenOnLoopback(&port);
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buffer[kWireMessageSize];
        while (exchange(fd, buffer, sizeof buffer, false)) {
        }
        ::close(fd);
    });
    const int fd = connectTo(port);
    char buffer[kWireMessageSize] = {};
    for (auto _ : state) {
        if (!exchange(fd, buffer, sizeof buffer, true)) {
            state.SkipWithError("loopback exchange failed");
            break;
        }
    }
    ::close(fd);
    peer.join();
    ::close(listener);
}

// A first pairing, connect step included: in the forget-on-close mode every
// close drops the keys, so each initialise pairs anew. Between a close and
// the next initialise nothing listens, so the simulated ECR's attempt to come
// back is refused; a register's pace of trying again is its own, not the
// library's, so the simulated one tries again after 1 ms rather than its
// usual 100, which would otherwise be most of the figure. Within the pairing
// the library listens before it closes, so no attempt is refused there.
void BM_FirstPairing(benchmark::State& state)
{
    workDir();
    const std::string serial = "KQ0000000302";
    const uint16_t port = vimratest::freeTcpPort();
    vimratest::SimulatorProcess ecr;
    if (!ecr.startConnecting(port, {"--serial", serial, "--connect-retry-ms", "1"})) {
        state.SkipWithError("the simulated ECR could not be started");
        return;
    }
    for (auto _ : state) {
        if (vimraext_initialize(VIMRAEXT_MODE_FORGET_ON_CLOSE, serial.c_str(), "127.0.0.1", port, 10000)
            != VIMRAEXT_OK) {
            state.SkipWithError("pairing failed");
            break;
        }
        state.PauseTiming();
        vimraext_close();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_EcrStateRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareLoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FirstPairing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

int main(int argc, char** argv)
{
    return vimrabench::runWithComparisons(argc, argv, {{"BM_EcrStateRoundTrip", "BM_BareLoopbackRoundTrip", true}});
}
