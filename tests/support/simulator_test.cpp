// The simulator's own behaviour towards a raw peer: the relay handshake, the
// connect role's retries, keep-alive echo, control lines and its exit. Pairing
// and protected requests are exercised against the real library by the
// connection and fiscal tests.
#include "simulator_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace vimratest {
namespace {

using namespace std::chrono_literals;

// The explicit length is needed because the bytes start with zeros, where a plain C string would
// end. The first four bytes announce the length 4 of the rest, high byte first.
const std::string kKeepAlive("\x00\x00\x00\x04\xDE\xAD\xBE\xEF", 8);

// A TCP socket of the test, closed with the object.
class RawSocket {
public:
    explicit RawSocket(int fd = -1) : fd_(fd) {}
    ~RawSocket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The moved-from object gives up its descriptor, so exactly one object closes it.
    RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    static RawSocket listenOn(uint16_t port)
    {
        RawSocket server(::socket(AF_INET, SOCK_STREAM, 0));
        const int yes = 1;
        ::setsockopt(server.fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address = loopback(port);
        // If socket() failed, bind fails too on descriptor -1, so this one check covers every step
        // but the option. The local object closes its descriptor when an invalid socket is
        // returned.
        if (::bind(server.fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(server.fd_, 4) != 0) {
            return RawSocket();
        }
        return server;
    }

    static RawSocket connectTo(uint16_t port)
    {
        RawSocket client(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address = loopback(port);
        // As in listenOn, a failed socket() is caught here, and callers see the failure through
        // valid().
        if (::connect(client.fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return RawSocket();
        }
        return client;
    }

    bool valid() const { return fd_ >= 0; }

    bool readable(std::chrono::milliseconds timeout) const
    {
        // poll also returns 1 for a hang-up or an error, so a closed connection counts as
        // readable. read() and closedByPeer() need this to notice the close without waiting for
        // the whole timeout.
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, int(timeout.count())) == 1;
    }

    RawSocket accept(std::chrono::milliseconds timeout) const
    {
        return readable(timeout) ? RawSocket(::accept(fd_, nullptr, nullptr)) : RawSocket();
    }

    bool write(const std::string& bytes) const
    {
        // Sends once and treats a partial send as failure, which is enough for the short messages
        // used here.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Exactly count bytes, or what arrived before the peer closed or the time ran out.
    std::string read(size_t count, std::chrono::milliseconds timeout = 5s) const
    {
        std::string bytes;
        char buffer[256];
        // The timeout applies to each wait for more data, not to the whole read.
        while (bytes.size() < count && readable(timeout)) {
            // Never asks for more than is still missing, so bytes after count stay in the socket
            // for the next read. The last test relies on this when it reads the serial and the
            // keep-alive separately.
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }

    // True when the peer closed the connection within the time.
    bool closedByPeer(std::chrono::milliseconds timeout = 5s) const
    {
        char byte;
        // Only an orderly close gives 0. Unread data makes the result false and loses one byte, so
        // a test must read what it expects first.
        return readable(timeout) && ::recv(fd_, &byte, 1, 0) == 0;
    }

private:
    int fd_;
};

TEST(SimulatorProgram, RefusesBadArgumentsAndEndsWithItsInput)
{
    // Covers an unknown option, malformed values, a missing port, both roles at once and no
    // arguments at all. Each must end with status 2.
    const std::vector<std::vector<std::string>> refused = {
        {"--connect", "127.0.0.1:1", "--no-such-option"},
        {"--connect", "127.0.0.1:1", "--serial", "KQ1"},
        {"--connect", "127.0.0.1:1", "--answer-late-ms", "soon"},
        {"--connect", "127.0.0.1"},
        {"--connect", "127.0.0.1:1", "--relay", "2"},
        {},
    };
    for (const auto& arguments : refused) {
        SimulatorProcess simulator;
        ASSERT_TRUE(simulator.start(arguments));
        EXPECT_EQ(simulator.stop(), 2) << ::testing::PrintToString(arguments);
    }

    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.startConnecting(freeTcpPort()));
    // Waiting for this line makes sure that the simulator accepted its arguments and is running
    // before its input closes, so status 0 comes from the normal way out.
    ASSERT_TRUE(simulator.waitFor("connecting"));
    EXPECT_EQ(simulator.stop(), 0) << "a simulator must end when its input closes";
}

TEST(SimulatorProgram, ConnectRoleRetriesUntilTheLibraryListens)
{
    const uint16_t port = freeTcpPort();
    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.startConnecting(port));
    ASSERT_TRUE(simulator.waitFor("connecting"));
    // Nobody listens yet: the simulator keeps trying.
    RawSocket server = RawSocket::listenOn(port);
    ASSERT_TRUE(server.valid());
    // The listener stays open after this, so the same socket can accept the second connection once
    // the first is dropped.
    RawSocket connection = server.accept(5s);
    ASSERT_TRUE(connection.valid());
    ASSERT_TRUE(simulator.waitFor("connected")) << simulator.transcript();

    // A keep-alive comes back as a 4-byte frame.
    ASSERT_TRUE(connection.write(kKeepAlive));
    EXPECT_TRUE(simulator.waitFor("keepalive"));
    EXPECT_EQ(connection.read(kKeepAlive.size()), kKeepAlive);

    // "drop" closes the work connection; the simulator then connects again.
    ASSERT_TRUE(simulator.send("drop"));
    EXPECT_TRUE(connection.closedByPeer());
    EXPECT_TRUE(simulator.waitFor("dropped control"));
    EXPECT_TRUE(simulator.waitFor("disconnected"));
    RawSocket again = server.accept(5s);
    EXPECT_TRUE(again.valid());
    // The first "connected" line was consumed above, so this one must come from the new
    // connection.
    EXPECT_TRUE(simulator.waitFor("connected")) << simulator.transcript();
}

TEST(SimulatorProgram, WorkConnectionIgnoresWhatItCannotRead)
{
    const uint16_t port = freeTcpPort();
    // Listening before the simulator starts lets its first attempt succeed, so this test does not
    // depend on retries.
    RawSocket server = RawSocket::listenOn(port);
    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.startConnecting(port));
    RawSocket connection = server.accept(5s);
    ASSERT_TRUE(connection.valid());

    struct Case {
        const char* name;
        std::string bytes;
        const char* event;
    };
    // Each message starts with a four-byte length: 16 covers two bytes, the twelve characters of
    // the serial and two bytes of CRC. Explicit string lengths keep the zero bytes. "abcdef" is a
    // separate literal because its letters are hex digits and would otherwise run on from the \x06
    // escape.
    const Case cases[] = {
        {"short message", std::string("\x00\x00\x00\x02\x01\x02", 6), "refused size 2"},
        {"not a frame", std::string("\x00\x00\x00\x06", 4) + "abcdef", "refused frame 4000"},
        // A well-formed frame body with a broken CRC.
        {"bad crc", std::string("\x00\x00\x00\x10\x00\x0E", 6) + "KQ0000000001" + std::string("\x00\x00", 2),
         "refused frame 4001"},
        // A valid frame, taken for a protected request, before any pairing.
        {"no keys", std::string("\x00\x00\x00\x10\x00\x0E", 6) + "KQ0000000001" + std::string("\x51\x10", 2),
         "refused no-keys"},
    };
    // All cases share one connection, so each refused message must be read to its exact end or the
    // next length would be taken from the wrong place.
    for (const Case& c : cases) {
        ASSERT_TRUE(connection.write(c.bytes)) << c.name;
        EXPECT_TRUE(simulator.waitFor(c.event)) << c.name << "\n" << simulator.transcript();
    }
    // The announced length is beyond reason: the connection is given up.
    ASSERT_TRUE(connection.write(std::string("\x7F\xFF\xFF\xFF", 4)));
    EXPECT_TRUE(simulator.waitFor("dropped oversized"));
    EXPECT_TRUE(connection.closedByPeer());
}

TEST(SimulatorProgram, RelayEchoesTheSerialOfItsEcrOnly)
{
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string named;
        std::string echo;  // empty: the relay closes without an echo
        const char* event;
    };
    // No case passes a serial to the simulator, so the first one also fixes its default,
    // KQ0000000001. With --wrong-echo the client names the right serial and still gets another one
    // back.
    const Case cases[] = {
        {"own serial", {}, "KQ0000000001", "KQ0000000001", "connected"},
        {"other serial", {}, "KQ0000000002", "", "relay-unknown"},
        {"wrong echo", {"--wrong-echo"}, "KQ0000000001", "XX9999999999", "relay-echo XX9999999999"},
    };
    for (const Case& c : cases) {
        const uint16_t port = freeTcpPort();
        SimulatorProcess simulator;
        ASSERT_TRUE(simulator.startRelay(port, c.extra)) << c.name << "\n" << simulator.transcript();
        RawSocket client = RawSocket::connectTo(port);
        ASSERT_TRUE(client.valid()) << c.name;
        ASSERT_TRUE(client.write(c.named)) << c.name;
        // An unknown serial must lead to a close without a single byte, since closedByPeer() fails
        // if anything arrives first.
        if (c.echo.empty()) {
            EXPECT_TRUE(client.closedByPeer()) << c.name;
        } else {
            EXPECT_EQ(client.read(c.echo.size()), c.echo) << c.name;
        }
        EXPECT_TRUE(simulator.waitFor(c.event)) << c.name << "\n" << simulator.transcript();
    }
}

TEST(SimulatorProgram, RelayPassesTheConnectionToItsEcr)
{
    const uint16_t port = freeTcpPort();
    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.startRelay(port));
    RawSocket client = RawSocket::connectTo(port);
    // Serial and keep-alive go out in one write, so the relay may receive them together. It must
    // take just the twelve characters of the serial and pass the rest on to the register.
    ASSERT_TRUE(client.write("KQ0000000001" + kKeepAlive));
    EXPECT_EQ(client.read(12), "KQ0000000001");
    EXPECT_EQ(client.read(kKeepAlive.size()), kKeepAlive);
    EXPECT_TRUE(simulator.waitFor("keepalive"));
}

}  // namespace
}  // namespace vimratest
