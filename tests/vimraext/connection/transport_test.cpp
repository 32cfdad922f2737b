// The transport exports on their own: argument checks first, then reads,
// writes and addresses on a real loopback connection.

#include "library_fixture.h"

namespace vimratest {
namespace {

TEST_F(LibraryTest, TransportRefusesBadArgumentsBeforeAnyNetworkActivity)
{
    int32_t handle = 0;
    char buffer[16];
    // A usable capacity, so that the unknown handle is the one thing wrong with the read in the
    // table.
    int32_t length = sizeof buffer;
    // The calls run in row order while the array is initialized, and the codes are compared
    // afterwards, so one wrong code doesn't hide the others. The codes differ between exports: a
    // null address is BAD_ADDRESS for accept but NULL_ADDRESS for connect, and an unknown handle
    // is NOT_OPEN for read and write but BAD_HANDLE for disconnect.
    const struct {
        const char* call;
        int32_t code;
        int32_t expected;
    } cases[] = {
        {"accept null address", vimra_network_accept(nullptr, 1, 0, &handle), VIMRA_NET_BAD_ADDRESS},
        {"accept port 0", vimra_network_accept("127.0.0.1", 0, 0, &handle), VIMRA_NET_BAD_PORT},
        {"accept null handle", vimra_network_accept("127.0.0.1", 1, 0, nullptr), VIMRA_NET_BAD_HANDLE},
        {"accept no address", vimra_network_accept("localhost", freeTcpPort(), 0, &handle), VIMRA_NET_BAD_ADDRESS},
        {"accept nobody there", vimra_network_accept("127.0.0.1", freeTcpPort(), 0, &handle), VIMRA_NET_TIMEOUT},
        {"connect null handle", vimra_network_connect("127.0.0.1", 1, 0, nullptr), VIMRA_NET_BAD_HANDLE},
        {"connect null address", vimra_network_connect(nullptr, 1, 0, &handle), VIMRA_NET_NULL_ADDRESS},
        {"connect port 0", vimra_network_connect("127.0.0.1", 0, 0, &handle), VIMRA_NET_BAD_PORT},
        {"connect refused", vimra_network_connect("127.0.0.1", freeTcpPort(), 2000, &handle), VIMRA_NET_REFUSED},
        {"disconnect 0", vimra_network_disconnect(0), VIMRA_NET_BAD_HANDLE},
        {"disconnect unknown", vimra_network_disconnect(12345), VIMRA_NET_BAD_HANDLE},
        {"write handle 0", vimra_network_write(0, 0, "x", 1), VIMRA_NET_BAD_HANDLE},
        {"write unknown", vimra_network_write(12345, 0, "x", 1), VIMRA_NET_NOT_OPEN},
        {"read unknown", vimra_network_read(12345, 0, buffer, &length), VIMRA_NET_NOT_OPEN},
        {"set connection unknown", vimra_set_connection(0), VIMRA_NET_NOT_OPEN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, c.expected) << c.call;
}

TEST_F(LibraryTest, TransportReadsWritesAndNamesItsConnection)
{
    RawListener peer;
    int32_t handle = 0;
    ASSERT_EQ(vimra_network_connect("127.0.0.1", peer.port(), 2000, &handle), VIMRA_NET_OK);
    // Zero is refused as a handle by write and disconnect, so a real connection must not get it.
    ASSERT_NE(handle, 0);

    char buffer[64];
    int32_t length = 0;
    EXPECT_EQ(vimra_network_write(handle, 1000, nullptr, 1), VIMRA_NET_NULL_DATA);
    EXPECT_EQ(vimra_network_write(handle, 1000, "x", 0), VIMRA_NET_BAD_LENGTH);
    // The length is the buffer's capacity on entry and the number of bytes read on return. A
    // capacity of 0 is refused.
    EXPECT_EQ(vimra_network_read(handle, 1000, buffer, &length), VIMRA_NET_BAD_LENGTH);
    EXPECT_EQ(vimra_network_read(handle, 1000, nullptr, &length), VIMRA_NET_NULL_DATA);
    // Set again before a read, since the previous call may have changed it.
    length = sizeof buffer;
    // The peer has sent nothing yet, so a timeout of 0 returns at once instead of waiting.
    EXPECT_EQ(vimra_network_read(handle, 0, buffer, &length), VIMRA_NET_TIMEOUT);

    // A read returns what is there, up to the buffer size.
    ASSERT_TRUE(peer.send("0123456789abcdefghijklmno"));
    // 25 bytes were sent. A capacity of 10 takes the digits, and the 15 letters must stay queued
    // for the next read.
    length = 10;
    ASSERT_EQ(vimra_network_read(handle, 2000, buffer, &length), VIMRA_NET_OK);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "0123456789");
    length = sizeof buffer;
    ASSERT_EQ(vimra_network_read(handle, 2000, buffer, &length), VIMRA_NET_OK);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "abcdefghijklmno");

    ASSERT_EQ(vimra_network_write(handle, 2000, "hello", 5), VIMRA_NET_OK);
    char received[5];
    // MSG_WAITALL is needed because TCP may hand over the five bytes in pieces.
    ASSERT_EQ(::recv(peer.peer(), received, sizeof received, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(received, 5), "hello");

    // "127.0.0.1" needs one byte more than its length.
    length = 9;
    EXPECT_EQ(vimra_network_local_address(handle, buffer, &length), VIMRA_NET_BAD_LENGTH);
    length = 10;
    ASSERT_EQ(vimra_network_local_address(handle, buffer, &length), VIMRA_NET_OK);
    // The length comes back as 9, without the terminator, although the call needed a capacity of
    // 10.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "127.0.0.1");

    // Once disconnected, the handle behaves like one that was never given out: a read finds it not
    // open and a second disconnect calls it bad.
    ASSERT_EQ(vimra_network_disconnect(handle), VIMRA_NET_OK);
    length = sizeof buffer;
    EXPECT_EQ(vimra_network_read(handle, 0, buffer, &length), VIMRA_NET_NOT_OPEN);
    EXPECT_EQ(vimra_network_disconnect(handle), VIMRA_NET_BAD_HANDLE);
}

TEST_F(LibraryTest, TransportReportsAPeerThatLeft)
{
    int32_t handle = 0;
    {
        // The listener lives only in this block, so its side of the connection is gone before the
        // read below.
        RawListener peer;
        ASSERT_EQ(vimra_network_connect("127.0.0.1", peer.port(), 2000, &handle), VIMRA_NET_OK);
        ASSERT_GE(peer.peer(), 0);
    }
    char buffer[8];
    int32_t length = sizeof buffer;
    const int32_t code = vimra_network_read(handle, 2000, buffer, &length);
    // Both codes are accepted because the close can be noticed before the read starts or while it
    // waits.
    EXPECT_TRUE(code == VIMRA_NET_PEER_CLOSED || code == VIMRA_NET_NOT_OPEN) << code;
    // The result is ignored, since the handle may already be gone by now.
    vimra_network_disconnect(handle);
}

}  // namespace
}  // namespace vimratest
