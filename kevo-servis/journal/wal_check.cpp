#include "journal/wal_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace kevo::journal {
namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kFrameHeaderSize = 24;
constexpr std::uint32_t kMagicLittleEndian = 0x377f0682;
constexpr std::uint32_t kMagicBigEndian = 0x377f0683;

std::uint32_t bigEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// The log's running checksum: two 32-bit sums over pairs of words, the words
// in the byte order the log's magic number names.
struct Checksum {
    bool bigEndianWords = true;
    std::array<std::uint32_t, 2> sums{0, 0};

    void add(const unsigned char* data, std::size_t size)
    {
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            sums[0] += word(data + i) + sums[1];
            sums[1] += word(data + i + 4) + sums[0];
        }
    }
    bool matches(const unsigned char* stored) const
    {
        return sums[0] == bigEndian32(stored) && sums[1] == bigEndian32(stored + 4);
    }
    std::uint32_t word(const unsigned char* p) const
    {
        return bigEndianWords ? bigEndian32(p)
                              : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
};

}  // namespace

bool walDamaged(const std::string& walPath)
{
    // Anything but a file there is for SQLite to refuse.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(walPath, ec))
        return false;
    std::ifstream file(walPath, std::ios::binary);
    if (!file)
        return false;
    const std::vector<unsigned char> log((std::istreambuf_iterator<char>(file)), {});
    if (log.size() < kHeaderSize)
        return false;
    const std::uint32_t magic = bigEndian32(log.data());
    const std::uint32_t pageSize = bigEndian32(log.data() + 8);
    if ((magic != kMagicLittleEndian && magic != kMagicBigEndian) || pageSize < 512 || pageSize > 65536)
        return log.size() > kHeaderSize;  // not a log SQLite would read, yet something was written after it
    Checksum checksum;
    checksum.bigEndianWords = magic == kMagicBigEndian;
    checksum.add(log.data(), 24);
    const std::size_t frameSize = kFrameHeaderSize + pageSize;
    const bool framesFollow = log.size() >= kHeaderSize + frameSize;
    if (!checksum.matches(log.data() + 24))
        return framesFollow;

    const unsigned char* salts = log.data() + 16;
    const auto currentGeneration = [&](const unsigned char* frame) { return std::equal(salts, salts + 8, frame + 8); };
    // SQLite reads the log up to the first frame of another generation (left
    // from before the log was last restarted) or with a failing checksum.
    // Frames of the current generation beyond that point were written and
    // would be dropped: damage, not a torn end.
    bool ended = false;
    for (std::size_t at = kHeaderSize; at + frameSize <= log.size(); at += frameSize) {
        const unsigned char* frame = log.data() + at;
        if (ended) {
            if (currentGeneration(frame))
                return true;
            continue;
        }
        checksum.add(frame, 8);
        checksum.add(frame + kFrameHeaderSize, pageSize);
        ended = !currentGeneration(frame) || !checksum.matches(frame + 16);
    }
    return false;
}

}  // namespace kevo::journal
