// The library's connection layer against the simulated ECR over loopback,
// through the library's C interface only. Every test uses its own serial
// number, so pairing records left by one test never help another.

#include "library_fixture.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vimratest {
namespace {

TEST_F(LibraryTest, FirstInitialisePairsAndLaterOnesReconnectWithoutPairing)
{
    const std::string serial = "KQ0000000101";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);

    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    EXPECT_TRUE(ecr.waitFor("paired " + serial));
    EXPECT_TRUE(ecr.waitFor("keepalive")) << "the connect step announces itself at once";
    // The register comes back at once after each close (for the key
    // exchange, then for work); the library listened before it closed, so
    // no attempt after the first connection was refused.
    const std::string transcript = ecr.transcript();
    EXPECT_EQ(transcript.find("connect-refused", transcript.find("connected")), std::string::npos) << transcript;
    EXPECT_EQ(activeDevice(), serial);
    int32_t ecrState = -1;
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(ecrState, VIMRA_ECR_MAIN_MENU);
    EXPECT_EQ(logCount("Pairing needed."), 1);

    vimraext_close();
    EXPECT_EQ(activeDevice(), "");
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    EXPECT_EQ(logCount("Pairing needed."), 1) << "keys survive vimraext_close in the ordinary mode";
    EXPECT_EQ(logCount("Connected to device."), 2);
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(logCount("ERROR: ConnectionHelper"), 0) << log();
    EXPECT_EQ(logCount("ERROR: vimraext_ecr_state"), 0) << log();
}

struct ArgumentCase {
    const char* name;
    const char* serial;
    const char* address;
    enum { FreePort, BusyPort, NoPort } port;
    int32_t result;
    int32_t detail;
    bool reachesConnectStep;
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

class InitialiseRefusal : public LibraryTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(InitialiseRefusal, ReturnsItsCodesAndLeavesNoActiveDevice)
{
    const ArgumentCase& c = GetParam();
    RawListener busy;  // holds a port, so listening there fails
    const uint16_t port = c.port == ArgumentCase::BusyPort   ? busy.port()
                          : c.port == ArgumentCase::FreePort ? freeTcpPort()
                                                             : 0;

    EXPECT_EQ(vimraext_initialize(kOrdinaryMode, c.serial, c.address, port, 100), c.result);
    EXPECT_EQ(vimraext_error_detail(), c.detail);
    EXPECT_EQ(errorLines("vimraext_initialize", c.result, c.detail), 1);
    EXPECT_EQ(errorLines("ConnectionHelper::connectToDevice", c.result, c.detail), c.reachesConnectStep ? 1 : 0);
    EXPECT_EQ(activeDevice(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InitialiseRefusal,
    ::testing::Values(
        ArgumentCase{"NobodyConnects", "KQ0000000102", "127.0.0.1", ArgumentCase::FreePort, 2, 517, true},
        ArgumentCase{"PortInUse", "KQ0000000102", "127.0.0.1", ArgumentCase::BusyPort, 2, 513, true},
        ArgumentCase{"AddressNoIp", "KQ0000000102", "no.such.address", ArgumentCase::FreePort, 4, 1025, true},
        ArgumentCase{"PortZero", "KQ0000000102", "0.0.0.0", ArgumentCase::NoPort, 4, 1026, true},
        ArgumentCase{"SerialTooShort", "KQ000000010", "127.0.0.1", ArgumentCase::FreePort, 4, 1024, false},
        ArgumentCase{"SerialTooLong", "KQ00000001020", "127.0.0.1", ArgumentCase::FreePort, 4, 1024, false},
        ArgumentCase{"NullSerial", nullptr, "127.0.0.1", ArgumentCase::FreePort, 3, 768, false},
        ArgumentCase{"NullAddress", "KQ0000000102", nullptr, ArgumentCase::FreePort, 3, 769, false}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// A host's serial number and address reach the log and trace files: their
// control characters are escaped, so no argument forges a line or sends a
// terminal escape.
TEST_F(LibraryTest, OutsideTextIsEscapedInTheLogAndTraceFiles)
{
    const char serial[] = "KQ\n[FAKE]\x1b[2";  // twelve bytes, so the connect step runs
    EXPECT_EQ(vimraext_initialize(kOrdinaryMode, serial, "127.0.0.1\r\n[FAKE] \x9b", freeTcpPort(), 100),
              VIMRAEXT_INVALID_ARGUMENT);
    const std::string log = this->log();
    EXPECT_NE(log.find("vimraext_initialize(): 1 - KQ\\x0a[FAKE]\\x1b[2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("vimraext_initialize(): 127.0.0.1\\x0d\\x0a[FAKE] \\x9b - "), std::string::npos) << log;
    const std::string trace = dir_.read("libvimraext_trace.txt");
    for (const std::string& file : {log, trace}) {
        EXPECT_EQ(file.find('\x1b'), std::string::npos);
        EXPECT_EQ(file.find('\r'), std::string::npos);
        EXPECT_EQ(file.find('\x9b'), std::string::npos);
        EXPECT_EQ(file.find("\n[FAKE]"), std::string::npos);
    }
}

struct PairingCase {
    const char* name;
    const char* serial;
    std::vector<std::string> ecrSwitches;
    int32_t result;
    int32_t detail;
};

void PrintTo(const PairingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Pairing : public LibraryTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(Pairing, EndsWithItsCodes)
{
    const PairingCase& c = GetParam();
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, c.serial, c.ecrSwitches);

    EXPECT_EQ(connect(c.serial, port), c.result) << ecr.transcript();
    EXPECT_EQ(vimraext_error_detail(), c.detail);
    if (c.result == VIMRAEXT_OK)
        return;
    EXPECT_EQ(errorLines("ConnectionHelper::connectToDevice", c.result, c.detail), 1);
    EXPECT_EQ(errorLines("vimraext_initialize", c.result, c.detail), 1);
    EXPECT_EQ(activeDevice(), "") << "the active serial is restored";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Pairing,
    ::testing::Values(
        PairingCase{"OutsiderCertificate", "KQ0000000111", {"--certificate", "outsider"}, 10, 2561},
        PairingCase{"ExpiredCertificate", "KQ0000000112", {"--certificate", "expired"}, 10, 2561},
        PairingCase{"BadSignature", "KQ0000000113", {"--bad-signature"}, 10, 2562},
        PairingCase{"RefusedResponseCode", "KQ0000000114", {"--refuse-pairing", "05", "--refuse-step", "9"}, 10, 0},
        PairingCase{"KeyExchangeDropped", "KQ0000000115", {"--drop-pairing-step", "9"}, 10, 2560},
        // A wrong message type is asked again; one that never changes ends the exchange.
        PairingCase{"RequestColumnOnce", "KQ0000000116", {"--request-column", "8"}, 0, 0},
        PairingCase{
            "RequestColumnForever", "KQ0000000117", {"--request-column", "9", "--request-column-times", "0"}, 10, 0}),
    [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

struct HostileKeyExchangeCase {
    const char* kind;  // the simulated ECR's --key-exchange
    const char* serial;
    const char* check;     // what the log line names
    int firstStepNotSent;  // the request that must never go out with what the ECR announced
};

void PrintTo(const HostileKeyExchangeCase& c, std::ostream* os)
{
    *os << c.kind;
}

class HostileKeyExchange : public LibraryTest, public ::testing::WithParamInterface<HostileKeyExchangeCase> {};

// A key, nonce or public value written out would show as a long hex run.
bool hasHexRun(const std::string& text, size_t length)
{
    size_t run = 0;
    for (const char c : text) {
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= length)
            return true;
    }
    return false;
}

TEST_P(HostileKeyExchange, IsRefusedBeforeAnyKeyIsUsedAndLeavesTheDeviceUnpaired)
{
    const HostileKeyExchangeCase& c = GetParam();
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, c.serial, {"--key-exchange", c.kind});

    EXPECT_EQ(connect(c.serial, port), VIMRAEXT_PAIRING_FAILED) << ecr.transcript();
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_PAIRING_KEY_AGREEMENT);
    EXPECT_EQ(logCount(std::string("key agreement refused: ") + c.check + "\n"), 1) << log();
    EXPECT_EQ(errorLines("vimraext_initialize", VIMRAEXT_PAIRING_FAILED, VIMRAEXT_DETAIL_PAIRING_KEY_AGREEMENT), 1);
    EXPECT_EQ(activeDevice(), "");

    // No keys were kept: the next initialise pairs anew with a sound ECR.
    ASSERT_TRUE(ecr.send("set key-exchange sound"));
    ASSERT_EQ(connect(c.serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    ASSERT_TRUE(ecr.waitFor(std::string("paired ") + c.serial));
    EXPECT_EQ(logCount("Pairing needed."), 2);
    const std::string notSent = "pairing-step " + std::to_string(c.firstStepNotSent) + " ";
    EXPECT_EQ(occurrences(ecr.transcript(), notSent), 1) << "only the sound exchange sent it\n" << ecr.transcript();
    EXPECT_FALSE(hasHexRun(log() + dir_.read("libvimraext_trace.txt"), 32)) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Refused, HostileKeyExchange,
    ::testing::Values(HostileKeyExchangeCase{"no-prime", "KQ0000000301", "prime missing", 9},
                      HostileKeyExchangeCase{"even-prime", "KQ0000000302", "prime even", 9},
                      HostileKeyExchangeCase{"short-prime", "KQ0000000303", "prime shorter than 2048 bits", 9},
                      HostileKeyExchangeCase{"no-generator", "KQ0000000304", "generator missing", 9},
                      HostileKeyExchangeCase{"generator-one", "KQ0000000305", "generator not in 2..p-2", 9},
                      HostileKeyExchangeCase{"generator-p-minus-one", "KQ0000000306", "generator not in 2..p-2", 9},
                      HostileKeyExchangeCase{"huge-prime", "KQ0000000307", "key pair not made", 9},
                      HostileKeyExchangeCase{"no-public", "KQ0000000308", "ECR public value missing", 10},
                      HostileKeyExchangeCase{"public-one", "KQ0000000309", "ECR public value not in 2..p-2", 10},
                      HostileKeyExchangeCase{"public-p-minus-one", "KQ0000000310", "ECR public value not in 2..p-2",
                                             10},
                      HostileKeyExchangeCase{"zero-secret", "KQ0000000311", "shared secret empty", 10}),
    [](const ::testing::TestParamInfo<HostileKeyExchangeCase>& info) {
        std::string name = info.param.kind;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(LibraryTest, FailedPairingForgetsTheDeviceSoTheNextInitialisePairsAgain)
{
    const std::string serial = "KQ0000000121";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial, {"--refuse-pairing", "05", "--refuse-step", "10"});

    ASSERT_EQ(connect(serial, port), VIMRAEXT_PAIRING_FAILED) << ecr.transcript();
    ASSERT_TRUE(ecr.send("set refuse-pairing 00"));
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    EXPECT_EQ(logCount("Pairing needed."), 2);
    EXPECT_EQ(logCount("Pairing successful."), 1);
}

TEST_F(LibraryTest, DroppedConnectionFailsAWaitingExportAtOnce)
{
    const std::string serial = "KQ0000000131";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial, {"--drop-before-answer", "0"});
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();

    // A wait that ran into its time-out would give 517; the drop must give 520.
    int32_t ecrState = -1;
    EXPECT_EQ(vimraext_ecr_state(60000, &ecrState), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_SOCKET_OTHER);
    EXPECT_EQ(logCount("received data is empty"), 1);
    // The entry stays; sends on it fail until the device is connected again.
    EXPECT_EQ(vimraext_ecr_state(1000, &ecrState), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_NO_CONNECTION);
}

// The service-mode access code: SHA-1 (lower-case hex) of serial, local date
// and the first seven characters of the address.
std::string accessCode(const std::string& serial, const std::string& address)
{
    char date[9];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
    const std::string text = serial + date + address.substr(0, 7);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

TEST_F(LibraryTest, ServiceModeAccessCodePairsDirectlyAndTheOrdinaryConnectSkipsPairing)
{
    const std::string serial = "KQ0000000171";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);

    const std::string withCode = serial + accessCode(serial, "127.0.0.1");
    ASSERT_EQ(vimraext_initialize(VIMRAEXT_MODE_SERVICE, withCode.c_str(), "127.0.0.1", port, 10000), VIMRAEXT_OK)
        << vimraext_error_detail() << ecr.transcript();
    EXPECT_TRUE(ecr.waitFor("paired " + serial));
    EXPECT_EQ(activeDevice(), "") << "paired, not connected";

    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    EXPECT_EQ(logCount("Pairing needed."), 0);
    int32_t ecrState = -1;
    EXPECT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
}

TEST_F(LibraryTest, ServiceModeConnectionTestEndsAWaitThatHearsNothing)
{
    const std::string serial = "KQ0000000181";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial, {"--echo-keepalive", "0"});
    const std::string withWrongCode = serial + "not-a-code";
    ASSERT_EQ(vimraext_initialize(VIMRAEXT_MODE_SERVICE, withWrongCode.c_str(), "127.0.0.1", port, 10000), VIMRAEXT_OK)
        << vimraext_error_detail() << ecr.transcript();
    // The first answer arms the test; then the ECR stays silent.
    int32_t ecrState = -1;
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
    ASSERT_TRUE(ecr.send("set answer-late-ms 30000"));

    // 4.5 s of silence end the wait long before its own time-out (which gives 517).
    EXPECT_EQ(vimraext_ecr_state(25000, &ecrState), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_SOCKET_OTHER);
    EXPECT_EQ(logCount("ConnectionHelper::onConnectionTestTimeout()"), 1);
}

// Threads and sockets of this process, to see that the last close leaves none behind.
struct ProcessResources {
    int threads = 0;
    int sockets = 0;

    static int count(const char* directory, bool socketsOnly)
    {
        int found = 0;
        DIR* dir = opendir(directory);
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            if (!socketsOnly) {
                ++found;
                continue;
            }
            char target[64] = {};
            const std::string link = std::string(directory) + "/" + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
                ++found;
        }
        closedir(dir);
        return found;
    }
    static ProcessResources now() { return {count("/proc/self/task", false), count("/proc/self/fd", true)}; }

    // A joined thread can still be listed for a moment while the system
    // finishes it, and nothing announces when it is gone: look again for a
    // bounded while until the counts come back to what they were.
    static ProcessResources settledAt(const ProcessResources& expected)
    {
        ProcessResources seen = now();
        for (int attempt = 0; attempt < 200 && (seen.threads != expected.threads || seen.sockets != expected.sockets);
             ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen = now();
        }
        return seen;
    }
};

TEST_F(LibraryTest, TwoDevicesAtOnceThenCloseAllTearsDownOnce)
{
    const std::string first = "KQ0000000141";
    const std::string second = "KQ0000000142";
    const uint16_t firstPort = freeTcpPort();
    const uint16_t secondPort = freeTcpPort();
    SimulatorProcess firstEcr;
    SimulatorProcess secondEcr;
    startEcr(firstEcr, firstPort, first);
    startEcr(secondEcr, secondPort, second);
    const ProcessResources before = ProcessResources::now();

    ASSERT_EQ(connect(first, firstPort), VIMRAEXT_OK) << vimraext_error_detail() << firstEcr.transcript();
    ASSERT_EQ(connect(second, secondPort), VIMRAEXT_OK) << vimraext_error_detail() << secondEcr.transcript();
    EXPECT_EQ(activeDevice(), second);

    EXPECT_EQ(vimraext_set_active_device("KQ0000000149"), VIMRAEXT_NOT_READY);
    EXPECT_EQ(vimraext_error_detail(), 0);
    ASSERT_EQ(vimraext_set_active_device(first.c_str()), VIMRAEXT_OK);
    int32_t ecrState = -1;
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_TRUE(firstEcr.waitFor("request 0"));
    char address[VIMRAEXT_ADDRESS_TEXT_SIZE] = {};
    ASSERT_EQ(vimraext_active_device_ip(address), VIMRAEXT_OK);
    EXPECT_STREQ(address, "127.0.0.1");

    // A failing connect of a third device leaves the active one alone.
    EXPECT_EQ(connect("KQ0000000143", freeTcpPort(), 50), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(activeDevice(), first);

    vimraext_close_all();
    EXPECT_EQ(activeDevice(), "");
    EXPECT_EQ(logCount("deleteTimer(): BlockingQueuedConnection"), 1) << "the worker is torn down once";
    const ProcessResources after = ProcessResources::settledAt(before);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.sockets, before.sockets);
    EXPECT_EQ(vimraext_ecr_state(1000, &ecrState), VIMRAEXT_NOT_READY);

    // A new worker after the teardown; the keys are still known.
    ASSERT_EQ(connect(first, firstPort), VIMRAEXT_OK) << vimraext_error_detail() << firstEcr.transcript();
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(logCount("Pairing needed."), 2);
}

// A host such as the service calls each export on whichever thread serves the
// request; the thread that initialised may be gone when another one closes.
// Everything runs on threads that end, the teardown too: the toolkit keeps
// per-thread data for any thread that touches it, and a thread that never
// ends would keep it until exit.
class HostThreadsTest : public LibraryTest {
protected:
    template <typename Work> static void onHostThread(Work work) { std::thread(work).join(); }

    void TearDown() override
    {
        onHostThread([] {
            vimraext_close_all();
            vimraext_close();
        });
    }
};

TEST_F(HostThreadsTest, ExportsWorkFromThreadsThatComeAndGo)
{
    const std::string serial = "KQ0000000172";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);

    int32_t initialised = -1;
    onHostThread([&] { initialised = connect(serial, port); });
    ASSERT_EQ(initialised, VIMRAEXT_OK) << ecr.transcript();
    int32_t answered = -1;
    int32_t afterClose = -1;
    onHostThread([&] {
        int32_t ecrState = -1;
        answered = vimraext_ecr_state(5000, &ecrState);
        vimraext_close();
        afterClose = vimraext_ecr_state(1000, &ecrState);
    });
    EXPECT_EQ(answered, VIMRAEXT_OK);
    EXPECT_EQ(afterClose, VIMRAEXT_NOT_READY);

    onHostThread([&] {
        int32_t ecrState = -1;
        answered = connect(serial, port) == VIMRAEXT_OK ? vimraext_ecr_state(5000, &ecrState) : -1;
    });
    EXPECT_EQ(answered, VIMRAEXT_OK) << ecr.transcript();
    std::string active = "?";
    onHostThread([&] {
        vimraext_close();
        active = activeDevice();
    });
    EXPECT_EQ(active, "");
}

TEST_F(LibraryTest, CloseWithoutDevicesIsHarmlessAndRepeatable)
{
    vimraext_close();
    vimraext_close();
    EXPECT_EQ(activeDevice(), "");
    char serial[13];
    EXPECT_EQ(vimraext_active_device(nullptr), VIMRAEXT_NULL_ARGUMENT);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_NULL_SERIAL);
    EXPECT_EQ(vimraext_active_device(serial), VIMRAEXT_NOT_READY);
    EXPECT_EQ(vimraext_error_detail(), 0);
}

// Application messages collected from the worker thread.
struct Messages {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<int32_t, std::string>> received;

    static Messages& instance()
    {
        static Messages messages;
        return messages;
    }
    static void callback(int32_t type, const char* content, int32_t length)
    {
        Messages& m = instance();
        std::lock_guard<std::mutex> guard(m.lock);
        m.received.emplace_back(type, std::string(content, static_cast<size_t>(length)));
        m.arrived.notify_all();
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        received.clear();
    }
    bool waitForCount(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(10), [&] { return received.size() >= count; });
    }
};

TEST_F(LibraryTest, UnsolicitedMessagesReachTheHostCallbacksAndTheServiceModeCache)
{
    const std::string serial = "KQ0000000161";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    Messages::instance().clear();
    vimraext_set_ecr_state_callback(&StateReports::callback);
    vimraext_set_application_message_callback(&Messages::callback);
    // A wrong access code: the ordinary connect step, with the service mode's behaviour.
    const std::string withWrongCode = serial + "0123456789abcdef0123456789abcdef01234567";
    ASSERT_EQ(vimraext_initialize(VIMRAEXT_MODE_SERVICE, withWrongCode.c_str(), "127.0.0.1", port, 10000), VIMRAEXT_OK)
        << vimraext_error_detail() << ecr.transcript();
    EXPECT_EQ(activeDevice(), serial);
    // The library may return before the simulated ECR has taken its side of
    // the work connection; a screen changed before that is reported to nobody.
    ASSERT_TRUE(ecr.waitFor("attached")) << ecr.transcript();

    ASSERT_TRUE(ecr.send("screen 5 1 8"));
    ASSERT_TRUE(StateReports::instance().waitFor({VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT}));
    int32_t ecrState = 0;
    int32_t saleState = 0;
    ASSERT_EQ(vimraext_ecr_sale_state(5000, &ecrState, &saleState), VIMRAEXT_OK);
    EXPECT_EQ(ecrState, VIMRA_ECR_SALE);
    EXPECT_EQ(saleState, VIMRA_SALE_WAITING_FOR_INPUT);

    ASSERT_TRUE(ecr.send("app-message 3 414243"));
    ASSERT_TRUE(Messages::instance().waitForCount(1));
    std::lock_guard<std::mutex> guard(Messages::instance().lock);
    EXPECT_EQ(Messages::instance().received.front(), std::make_pair(3, std::string("ABC")));
}

std::string bigEndian(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string lengthPrefixed(const std::string& frame)
{
    return bigEndian(static_cast<uint32_t>(frame.size())) + frame;
}

// A plain (unprotected, longer than 65000 bytes) application message frame.
std::string applicationMessage(int32_t type, char fill, size_t size = 65000)
{
    const std::string content(size, fill);
    return lengthPrefixed(bigEndian(525) + bigEndian(static_cast<uint32_t>(type))
                          + bigEndian(static_cast<uint32_t>(content.size())) + content);
}

TEST_F(LibraryTest, FramesAreCutByTheirLengthWhateverTheReadsBring)
{
    const std::string serial = "KQ0000000151";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    Messages::instance().clear();
    vimraext_set_application_message_callback(&Messages::callback);

    // Hand the device layer a connection to a peer of our own.
    RawListener peer;
    int32_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(handOverRawPeer(peer, handle));
    EXPECT_EQ(vimra_set_connection(handle), VIMRA_NET_NOT_OPEN) << "the handle ended with the hand-over";
    EXPECT_EQ(vimra_network_disconnect(handle), VIMRA_NET_BAD_HANDLE);

    // Short frames are dropped; two frames in one write both arrive.
    ASSERT_TRUE(peer.send(lengthPrefixed("") + lengthPrefixed("\x01\x02") + lengthPrefixed("ABCD")
                          + applicationMessage(7, 'a') + applicationMessage(8, 'b')));
    ASSERT_TRUE(Messages::instance().waitForCount(2));
    // One frame in two writes is handled once its last byte is there.
    const std::string split = applicationMessage(9, 'c');
    ASSERT_TRUE(peer.send(split.substr(0, 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the first part be read on its own
    ASSERT_TRUE(peer.send(split.substr(3, 40000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(peer.send(split.substr(40003)));
    ASSERT_TRUE(Messages::instance().waitForCount(3));

    vimraext_close();
    Messages& m = Messages::instance();
    std::lock_guard<std::mutex> guard(m.lock);
    ASSERT_EQ(m.received.size(), 3u);
    const std::pair<int32_t, char> expected[] = {{7, 'a'}, {8, 'b'}, {9, 'c'}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.received[i].first, expected[i].first);
        EXPECT_EQ(m.received[i].second, std::string(65000, expected[i].second));
    }
}

// The largest plain message passes whole; a length prefix that announces
// more closes the connection before anything of it is buffered, however
// long the peer keeps sending.
TEST_F(LibraryTest, PlainMessagesStopAtTheirBoundAndALongerAnnouncementClosesTheConnection)
{
    const std::string serial = "KQ0000000321";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    Messages::instance().clear();
    vimraext_set_application_message_callback(&Messages::callback);
    RawListener peer;
    int32_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(handOverRawPeer(peer, handle));

    // Type, application message type and content length precede the content.
    constexpr size_t kBound = 16u * 1024u * 1024u;
    ASSERT_TRUE(peer.send(applicationMessage(5, 'z', kBound - 12)));
    ASSERT_TRUE(Messages::instance().waitForCount(1));
    {
        Messages& m = Messages::instance();
        std::lock_guard<std::mutex> guard(m.lock);
        EXPECT_EQ(m.received.front().second.size(), kBound - 12);
    }

    // A send that blocks this long means the library stopped reading without closing.
    const timeval sendLimit{10, 0};
    ASSERT_EQ(::setsockopt(peer.peer(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit), 0);
    ASSERT_TRUE(peer.send(bigEndian(3000000000u)));
    const std::string trickle(64 * 1024, 't');
    size_t accepted = 0;
    constexpr size_t kFarMoreThanSocketBuffers = 256u * 1024u * 1024u;
    while (accepted<kFarMoreThanSocketBuffers&& ::send(peer.peer(), trickle.data(), trickle.size(), MSG_NOSIGNAL)> 0)
        accepted += trickle.size();
    const int sendError = errno;
    EXPECT_LT(accepted, kFarMoreThanSocketBuffers);
    EXPECT_TRUE(sendError == EPIPE || sendError == ECONNRESET) << "errno " << sendError;
    // The worker writes its lines once it goes back to waiting.
    const std::string closed = "3000000000 bytes announced, more than 16777216: connection closed";
    EXPECT_TRUE(appearsWithin(std::chrono::seconds(2), [&] { return logCount(closed) == 1; })) << log();
    int32_t ecrState = -1;
    EXPECT_EQ(vimraext_ecr_state(1000, &ecrState), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_NO_CONNECTION);
}

// Lines are gathered in memory, but a thread about to wait writes them first:
// the worker before it waits for events, an export before it waits for the
// device, so a hang still shows every line up to the wait.
TEST_F(LibraryTest, LinesReachTheFilesBeforeTheWorkerOrAnExportWaits)
{
    const std::string serial = "KQ0000000193";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    StateReports::instance().received.clear();
    vimraext_set_ecr_state_callback(&StateReports::callback);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    ASSERT_TRUE(ecr.waitFor("attached")) << ecr.transcript();

    const std::string received = "ConnectionHelper::readData(): Received";
    const int before = logCount(received);
    ASSERT_TRUE(ecr.send("screen 5 1 8"));
    ASSERT_TRUE(StateReports::instance().waitFor({VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT}));
    EXPECT_TRUE(appearsWithin(std::chrono::seconds(2), [&] { return logCount(received) > before; }))
        << "the worker's lines of the report were not written:\n"
        << log();

    const auto waitsEntered = [this] { return occurrences(dir_.read("libvimraext_trace.txt"), ">> get_from_device"); };
    const int waitsBefore = waitsEntered();
    const std::string waitLine = "ConnectionHelper::receive(): receiveWaitCondition";
    const int waitLinesBefore = logCount(waitLine);
    ASSERT_TRUE(ecr.send("set answer-late-ms 30000"));
    std::atomic<bool> returned{false};
    std::thread waiting([&returned] {
        int32_t ecrState = -1;
        vimraext_ecr_state(4000, &ecrState);
        returned = true;
    });
    const bool shown = appearsWithin(std::chrono::seconds(2), [&] {
        return logCount(waitLine) == waitLinesBefore + 1 && waitsEntered() == waitsBefore + 1;
    });
    EXPECT_TRUE(shown && !returned) << "the lines up to the wait were not written while it waited";
    waiting.join();
}

// The export that waits for its answer reads the connection itself; a state
// report that comes meanwhile still reaches the host callback on the worker
// thread, and before the export returns the answer that came after it.
struct ReportThreads {
    static std::mutex lock;
    static std::vector<std::thread::id> threads;
    static int32_t callback(int32_t, int32_t)
    {
        std::lock_guard<std::mutex> guard(lock);
        threads.push_back(std::this_thread::get_id());
        return 0;
    }
    static std::vector<std::thread::id> seen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return threads;
    }
};
std::mutex ReportThreads::lock;
std::vector<std::thread::id> ReportThreads::threads;

TEST_F(LibraryTest, AReportThatComesWhileAnExportWaitsReachesTheWorkersCallbackBeforeTheAnswer)
{
    const std::string serial = "KQ0000000194";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    ASSERT_TRUE(ecr.waitFor("attached")) << ecr.transcript();
    vimraext_set_ecr_state_callback(&ReportThreads::callback);
    const size_t reportsBefore = ReportThreads::seen().size();

    ASSERT_TRUE(ecr.send("set answer-late-ms 600"));
    const std::string waitLine = "ConnectionHelper::receive(): receiveWaitCondition";
    const int waitLinesBefore = logCount(waitLine);
    std::thread::id exportThread;
    int32_t result = -1;
    std::vector<std::thread::id> reportsAtReturn;
    std::thread waiting([&] {
        exportThread = std::this_thread::get_id();
        int32_t ecrState = -1;
        result = vimraext_ecr_state(5000, &ecrState);
        reportsAtReturn = ReportThreads::seen();
    });
    ASSERT_TRUE(appearsWithin(std::chrono::seconds(2), [&] { return logCount(waitLine) == waitLinesBefore + 1; }));
    ASSERT_TRUE(ecr.send("screen 5 1 8"));
    waiting.join();

    EXPECT_EQ(result, VIMRAEXT_OK) << vimraext_error_detail();
    ASSERT_EQ(reportsAtReturn.size(), reportsBefore + 1) << "the report was not passed on before the answer";
    EXPECT_NE(reportsAtReturn.back(), exportThread) << "the callback ran on the export's thread";
    EXPECT_NE(reportsAtReturn.back(), std::this_thread::get_id());
}

// A connection handed over for the device closes the one an export waits
// on; the wait ends at once as a lost connection, not at its time-out.
TEST_F(LibraryTest, ReplacingTheConnectionEndsAWaitOnTheOldOneAtOnce)
{
    const std::string serial = "KQ0000000195";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    ASSERT_TRUE(ecr.send("set answer-late-ms 30000"));
    const std::string waitLine = "ConnectionHelper::receive(): receiveWaitCondition";
    const int waitLinesBefore = logCount(waitLine);
    int32_t result = -1;
    int32_t detail = -1;
    std::thread waiting([&] {
        int32_t ecrState = -1;
        result = vimraext_ecr_state(20000, &ecrState);
        detail = vimraext_error_detail();
    });
    ASSERT_TRUE(appearsWithin(std::chrono::seconds(2), [&] { return logCount(waitLine) == waitLinesBefore + 1; }));
    RawListener peer;
    int32_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(handOverRawPeer(peer, handle));
    waiting.join();
    EXPECT_EQ(result, VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(detail, VIMRAEXT_DETAIL_SOCKET_OTHER) << "the wait ran into its time-out";
}

// Answers carry no request identity, so an answer that comes after its
// export gave up must never be taken for the next export's.
TEST_F(LibraryTest, AnAnswerAfterItsTimeOutNeverReachesTheNextExport)
{
    const std::string serial = "KQ0000000322";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();

    ASSERT_TRUE(ecr.send("set answer-late-ms 1000"));
    int32_t ecrState = -1;
    EXPECT_EQ(vimraext_ecr_state(300, &ecrState), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_TIMEOUT);
    // The register moves on; the late answer on its way still says main menu,
    // and it arrives while the next export waits for its own.
    ASSERT_TRUE(ecr.send("screen 8"));
    const int32_t next = vimraext_ecr_state(5000, &ecrState);
    if (next == VIMRAEXT_OK)
        EXPECT_EQ(ecrState, VIMRA_ECR_REPORTS) << "the late answer was taken";
    else
        EXPECT_EQ(next, VIMRAEXT_COMM_FAILURE);

    // Connecting again, as a host does after a communication failure, gives
    // the register's own answers again.
    ASSERT_TRUE(ecr.send("set answer-late-ms 0"));
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(ecrState, VIMRA_ECR_REPORTS);
}

// The library's own end of the connection to peer, found among the
// process's descriptors by its address; -1 when there is none.
int libraryEndOf(RawListener& peer)
{
    sockaddr_in library{};
    socklen_t size = sizeof library;
    if (::getpeername(peer.peer(), reinterpret_cast<sockaddr*>(&library), &size) != 0)
        return -1;
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t localSize = sizeof local;
        socklen_t remoteSize = sizeof remote;
        if (fd != peer.peer() && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0
            && ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 && local.sin_family == AF_INET
            && local.sin_port == library.sin_port && ntohs(remote.sin_port) == peer.port())
            return fd;
    }
    return -1;
}

// Requests leave from the export's own thread while the connection takes
// them; once it backs up, the rest of a request taken in part and every
// later one wait in the worker's buffer, and leave whole and in order. After
// the peer has read everything, requests leave directly again.
TEST_F(LibraryTest, RequestsStayWholeWhenTheConnectionBacksUp)
{
    const std::string serial = "KQ0000000323";
    const uint16_t port = freeTcpPort();
    SimulatorProcess ecr;
    startEcr(ecr, port, serial);
    ASSERT_EQ(connect(serial, port), VIMRAEXT_OK) << vimraext_error_detail() << ecr.transcript();
    RawListener peer;
    int32_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(handOverRawPeer(peer, handle));

    // Small fixed buffers on both ends, so a few hundred requests fill them.
    const int small = 4096;
    const int libraryEnd = libraryEndOf(peer);
    ASSERT_GE(libraryEnd, 0);
    ASSERT_EQ(::setsockopt(libraryEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(peer.peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const timeval readLimit{10, 0};
    ASSERT_EQ(::setsockopt(peer.peer(), SOL_SOCKET, SO_RCVTIMEO, &readLimit, sizeof readLimit), 0);

    // The keypad requests, protected: the length prefix, then a frame of 88
    // bytes that names the register after its own 2-byte length. The
    // keep-alive that follows the connect step may come between any two.
    constexpr uint32_t kFrameSize = 88;
    constexpr int kRequests = 600;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kRequests; ++i)
            ASSERT_EQ(i % 2 == 0 ? vimraext_block_ecr_keys() : vimraext_unblock_ecr_keys(), VIMRAEXT_OK) << i;
        std::string wire;
        for (int request = 0; request < kRequests;) {
            char prefix[4];
            ASSERT_EQ(::recv(peer.peer(), prefix, sizeof prefix, MSG_WAITALL), 4) << "round " << round;
            const std::string length(prefix, 4);
            if (length == bigEndian(4)) {
                char keepAlive[4];
                ASSERT_EQ(::recv(peer.peer(), keepAlive, sizeof keepAlive, MSG_WAITALL), 4);
                EXPECT_EQ(std::string(keepAlive, 4), "\xDE\xAD\xBE\xEF");
                continue;
            }
            ASSERT_EQ(length, bigEndian(kFrameSize)) << "round " << round << ", request " << request;
            std::string frame(kFrameSize, '\0');
            ASSERT_EQ(::recv(peer.peer(), frame.data(), frame.size(), MSG_WAITALL), static_cast<ssize_t>(kFrameSize));
            ASSERT_EQ(frame.substr(2, serial.size()), serial) << "round " << round << ", request " << request;
            ++request;
        }
    }
}

}  // namespace
}  // namespace vimratest
