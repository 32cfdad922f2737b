// validateFrame on received bytes, with and without parse mode. The first
// byte chooses whether the rest is taken as a whole frame or as the body of a
// frame with a correct length, serial and CRC, so parse mode is reached.
#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "fuzz_quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int kIdentityTagCount = 23;

// Built once: the lookups below are the part under test, not the table.
const std::vector<QByteArray>& identityTags()
{
    static const std::vector<QByteArray> tags = [] {
        std::vector<QByteArray> all;
        for (int i = 0; i < kIdentityTagCount; ++i) {
            all.push_back(vimraext::identityTag(i));
        }
        return all;
    }();
    return tags;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dropLibraryLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const QByteArray kSerial = "KQ0000000001";
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const QByteArray frame = (data[0] & 1) != 0 ? rest
                                                : vimraext::buildFrame(kSerial, vimraext::Direction::Response,
                                                                       vimraext::kNoMessageType, rest);
    vimraext::validateFrame(frame, kSerial);
    vimraext::validateFrame(frame, QByteArray());
    vimraext::FrameParseState state;
    vimraext::validateFrame(frame, kSerial, &state);
    const std::vector<QByteArray>& tags = identityTags();
    for (int i = 0; i < 40; ++i) {
        state.elements.value(tags[i % kIdentityTagCount]);
    }
    return 0;
}
