// The library's side of the key exchange against a raw peer written here:
// what request 8 carries, and the bound on an answer's size.

#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "connection/pairing.h"
#include "library_fixture.h"

#include <thread>

namespace vimratest {
namespace {

using vimraext::identityTag;
using vimraext::securityTag;

// Reads one bare frame (its own 2-byte length first) off a POSIX socket.
std::string readBareFrame(int fd)
{
    unsigned char length[2];
    // MSG_WAITALL makes recv block until both bytes are there, since TCP may deliver them one at a
    // time. A closed or failed connection gives an empty string.
    if (::recv(fd, length, 2, MSG_WAITALL) != 2)
        return std::string();
    // The length field is big-endian and doesn't count itself: the bytes 01 2C announce 300 bytes,
    // so the buffer takes 302.
    std::string frame(2 + ((length[0] << 8) | length[1]), '\0');
    // The length bytes go back in front, because innerElements passes the whole frame to
    // frameBody.
    frame[0] = static_cast<char>(length[0]);
    frame[1] = static_cast<char>(length[1]);
    ::recv(fd, &frame[2], frame.size() - 2, MSG_WAITALL);
    return frame;
}

// Tags and values of the message-type element's inner elements, in order.
std::vector<std::pair<QByteArray, QByteArray>> innerElements(const std::string& frame)
{
    std::vector<std::pair<QByteArray, QByteArray>> elements;
    const QByteArray bytes(frame.data(), static_cast<int>(frame.size()));
    const QList<QByteArray> outer = vimraext::splitElements(vimraext::frameBody(bytes));
    // Without this check front() would be called on an empty list. The test then sees no elements
    // and stops at its size check.
    if (outer.isEmpty())
        return elements;
    for (const QByteArray& inner : vimraext::splitElements(vimraext::parseElement(outer.front()).value)) {
        const vimraext::ParsedElement element = vimraext::parseElement(inner);
        elements.emplace_back(element.tag, element.value);
    }
    return elements;
}

TEST_F(LibraryTest, KeyExchangeSendsRequestEightInOrderAndRefusesAnOversizedAnswer)
{
    RawListener ecr;
    int32_t handle = 0;
    ASSERT_EQ(vimra_network_connect("127.0.0.1", ecr.port(), 2000, &handle), VIMRA_NET_OK);
    std::string request;
    // pairOverRelay sends its request and waits for the answer on the calling thread, so the peer
    // needs a thread of its own. That thread writes request, which may be read only after the
    // join.
    std::thread peer([&] {
        request = readBareFrame(ecr.peer());
        // Announces 4095 bytes: more than the 4096-byte buffer holds with the length field.
        ecr.send(std::string("\x0F\xFF", 2));
    });

    vimraext::PairingRecord record;
    const int failure =
        vimraext::pairOverRelay(record, handle, "KQ0000000191", "AABBCCDDEEFF", QByteArray(32, 'd'), "");
    peer.join();
    EXPECT_EQ(failure, vimraext::kPairingAnswerTooLong);
    EXPECT_FALSE(record.isPaired());

    const auto elements = innerElements(request);
    // The order of this table is part of the check, since the loop below compares tags by
    // position.
    const QByteArray expectedTags[] = {
        vimraext::headerTag(vimraext::kHeaderConstantOne),
        vimraext::headerTag(vimraext::kHeaderDate),
        vimraext::headerTag(vimraext::kHeaderTime),
        identityTag(vimraext::kIdentityVendor),
        identityTag(vimraext::kIdentityModel),
        identityTag(vimraext::kIdentityMacText),
        securityTag(vimraext::kSecurityVersion),
        identityTag(vimraext::kIdentityLibraryNonce),
    };
    // A fatal check, because the fixed indexes below would run past the end of a shorter list.
    ASSERT_EQ(elements.size(), std::size(expectedTags)) << "request frame: " << request.size() << " bytes";
    for (size_t i = 0; i < elements.size(); ++i)
        EXPECT_EQ(elements[i].first.toHex(), expectedTags[i].toHex()) << "element " << i;
    EXPECT_EQ(elements[0].second.toHex(), "000001");
    EXPECT_EQ(elements[3].second, "VENDOR 1234");
    EXPECT_EQ(elements[4].second, "MODEL X");
    // The value goes out as the 12 characters passed in, not packed into 6 bytes.
    EXPECT_EQ(elements[5].second, "AABBCCDDEEFF");
    EXPECT_EQ(elements[6].second, "1.0.0.0") << "an empty version text is sent as 1.0.0.0";
    EXPECT_EQ(elements[7].second.size(), 16);
    EXPECT_EQ(vimra_network_disconnect(handle), VIMRA_NET_BAD_HANDLE) << "the relayed connection was closed";
}

TEST(PairingFailureDetail, MapsFailureNumbersToDetailCodes)
{
    // The 77 is the detail the caller hands in. Failures 4000, 4004 and 5000 return it unchanged,
    // while the others replace it with a fixed code. Note that 5000 passes it through although
    // 5001 to 5003 each have their own.
    const struct {
        int failure;
        int32_t detail;
    } cases[] = {{1012, 2560}, {2008, 2560}, {3010, 2560}, {4000, 77},  {4004, 77},
                 {5000, 77},   {5001, 2561}, {5002, 2562}, {5003, 2563}};
    for (const auto& c : cases)
        EXPECT_EQ(vimraext::pairingFailureDetail(c.failure, 77), c.detail) << c.failure;
}

}  // namespace
}  // namespace vimratest
