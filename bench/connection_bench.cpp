// The library's request/answer round trip against the simulated ECR and
// against a minimal blocking peer that unprotects and protects with the
// library's own codec (so no event loop of a peer is counted), beside a bare
// loopback TCP request/answer of the same sizes measured in the same run, in
// wall and in CPU time; and the time of a first pairing.

#include "ExtDevice/gmp3_util/message_protection.h"
#include "base/state.h"
#include "simulator_process.h"
#include "vimraext.h"

#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtEndian>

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
    const std::string serial;
    bool connected = false;

    explicit ConnectedEcr(std::string serialNo) : serial(std::move(serialNo))
    {
        workDir();
        const uint16_t port = vimratest::freeTcpPort();
        connected = process.startConnecting(port, {"--serial", serial})
                    && vimraext_initialize(kOrdinaryMode, serial.c_str(), "127.0.0.1", port, 10000) == VIMRAEXT_OK;
    }
    static ConnectedEcr& instance()
    {
        static ConnectedEcr ecr("KQ0000000301");
        return ecr;
    }
};

// vimraext_ecr_state in a loop against serial's device, which the caller
// made ready.
void runEcrStateRoundTrips(benchmark::State& state, const std::string& serial, const std::string& peerNotes)
{
    // Interleaved with the other benchmarks, whose devices are active after them.
    if (vimraext_set_active_device(serial.c_str()) != VIMRAEXT_OK) {
        state.SkipWithError("the device could not be made the active one");
        return;
    }
    int32_t ecrState = 0;
    for (auto _ : state) {
        const int32_t result = vimraext_ecr_state(5000, &ecrState);
        if (result != VIMRAEXT_OK) {
            const std::string error = "vimraext_ecr_state: " + std::to_string(result) + " / "
                                      + std::to_string(vimraext_error_detail()) + "\n" + peerNotes;
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void BM_EcrStateRoundTrip(benchmark::State& state)
{
    ConnectedEcr& ecr = ConnectedEcr::instance();
    if (!ecr.connected) {
        state.SkipWithError("the simulated ECR could not be connected");
        return;
    }
    runEcrStateRoundTrips(state, ecr.serial, ecr.process.transcript());
}

bool sendAll(int fd, const char* bytes, size_t size)
{
    return ::send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool receiveAll(int fd, char* bytes, size_t size)
{
    return size == 0 || ::recv(fd, bytes, size, MSG_WAITALL) == static_cast<ssize_t>(size);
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
    return sendFirst ? sendAll(fd, buffer, size) && receiveAll(fd, buffer, size)
                     : receiveAll(fd, buffer, size) && sendAll(fd, buffer, size);
}

// A register reduced to what one state query needs, on a thread of its own
// with blocking reads and writes: each length-prefixed frame is unprotected
// and answered (message 516: the main menu, no sale) with the library's own
// codec and the keys the library holds for the device. Keep-alives (4-byte
// frames) get no answer, as from a register.
class BlockingPeer {
public:
    // Pairs serial with a simulated ECR (the keys must come from a real
    // exchange), then hands the library a connection to this peer in place of
    // the simulated ECR's.
    explicit BlockingPeer(const std::string& serial) : pairedWith_(serial)
    {
        if (!pairedWith_.connected || vimraext_set_active_device(serial.c_str()) != VIMRAEXT_OK)
            return;
        keys_ = vimraext::state().activeDevice.get()->record;
        uint16_t port = 0;
        const int listener = listenOnLoopback(&port);
        int32_t handle = 0;
        if (vimra_network_connect("127.0.0.1", port, 2000, &handle) == VIMRA_NET_OK) {
            fd_ = ::accept(listener, nullptr, nullptr);
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ready_ = vimra_set_connection(handle) == VIMRA_NET_OK;
        }
        ::close(listener);
        if (ready_)
            thread_ = std::thread([this] { answerUntilClosed(); });
    }
    ~BlockingPeer()
    {
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    BlockingPeer(const BlockingPeer&) = delete;
    BlockingPeer& operator=(const BlockingPeer&) = delete;

    bool ready() const { return ready_; }
    const std::string& serial() const { return pairedWith_.serial; }

    static BlockingPeer& instance()
    {
        static BlockingPeer peer("KQ0000000303");
        return peer;
    }

private:
    void answerUntilClosed()
    {
        const vimraext::MessageProtection protection(keys_);
        // ECR state 2 (main menu), one sale state, 0 (idle); big-endian fields.
        const QByteArray answerPlaintext = QByteArray::fromHex("00000204"
                                                               "00000002"
                                                               "00000001"
                                                               "00000000");
        QByteArray frame;
        for (;;) {
            char prefix[4];
            if (!receiveAll(fd_, prefix, sizeof prefix))
                return;
            frame.resize(static_cast<int>(qFromBigEndian<quint32>(prefix)));
            if (!receiveAll(fd_, frame.data(), static_cast<size_t>(frame.size())))
                return;
            QByteArray request;
            if (frame.size() <= 4 || protection.unprotect(frame, &request) != vimraext::UnprotectOutcome::Ok)
                continue;
            // Prefix and frame in one send, as the bare exchange sends its message.
            const QByteArray answer = protection.protect(answerPlaintext);
            QByteArray wire(4, Qt::Uninitialized);
            qToBigEndian<quint32>(static_cast<quint32>(answer.size()), wire.data());
            wire += answer;
            if (!sendAll(fd_, wire.constData(), static_cast<size_t>(wire.size())))
                return;
        }
    }

    ConnectedEcr pairedWith_;
    vimraext::PairingRecord keys_;
    int fd_ = -1;
    bool ready_ = false;
    std::thread thread_;
};

void BM_EcrStateAgainstBlockingPeer(benchmark::State& state)
{
    BlockingPeer& peer = BlockingPeer::instance();
    if (!peer.ready()) {
        state.SkipWithError("the blocking peer could not be connected");
        return;
    }
    runEcrStateRoundTrips(state, peer.serial(), std::string());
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

// The CPU time of the whole process: the caller, the library's worker and
// the peer thread; the bare exchange's likewise counts both its threads.
BENCHMARK(BM_EcrStateRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EcrStateAgainstBlockingPeer)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BareLoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_FirstPairing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

int main(int argc, char** argv)
{
    return vimrabench::runWithComparisons(argc, argv,
                                          {{"BM_EcrStateRoundTrip", "BM_BareLoopbackRoundTrip", true},
                                           {"BM_EcrStateAgainstBlockingPeer", "BM_BareLoopbackRoundTrip", true},
                                           {"BM_EcrStateAgainstBlockingPeer", "BM_BareLoopbackRoundTrip", false}});
}
