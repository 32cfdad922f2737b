/*
 * Composes a slip as a list of byte lines, each led by an attribute byte, and serializes the whole
 * list in one go. Encoding, text and line-feed lines share that list, so they leave in the order
 * they were added. take() resets the lines and the encoding flag together, so each slip starts
 * from an empty state.
 */
#include "fiscal/print_buffer.h"

#include <QDataStream>
#include <QIODevice>

namespace vimraext {

namespace {

constexpr char kEncodingAttribute = 0x40;
constexpr char kLineFeedAttribute = 0x06;
constexpr uint8_t kJustifiedBits = 0x14;
constexpr uint32_t kLineFeedsPerLine = 5;

uint8_t flagBits(const VimraTextFormat& format)
{
    return uint8_t((format.Flag1 ? 0x01 : 0) | (format.Flag2 ? 0x02 : 0));
}

}  // namespace

const QByteArray kJustifiedLineMarker = QByteArrayLiteral("__@\xC2\xA3#$__");

uint8_t textAttribute(const VimraTextFormat& format)
{
    // Size beyond the byte leaves only the flags; shifting by 32 or more is
    // not defined, so such sizes contribute nothing.
    const uint32_t sizeBits = format.Size >= 0 && format.Size < 8 ? (4u << format.Size) : 0u;
    // Flag1 with Size 2 gives 1 + 16 = 0x11; Size 6 gives 256, which the mask drops.
    return uint8_t((flagBits(format) + sizeBits) & 0xFF);
}

uint8_t justifiedAttribute(const VimraTextFormat& format)
{
    return uint8_t(flagBits(format) + kJustifiedBits);
}

PrintBuffer& PrintBuffer::instance()
{
    static PrintBuffer buffer;
    return buffer;
}

void PrintBuffer::addEncoding(const QByteArray& name)
{
    lines_.append(kEncodingAttribute + name);
    encodingChosen_ = true;
}

void PrintBuffer::addLine(uint8_t attribute, const QByteArray& content)
{
    lines_.append(char(attribute) + content);
}

void PrintBuffer::addLineFeeds(uint32_t count)
{
    // 12 feeds become lines of 5, 5 and 2; zero adds no line.
    while (count > 0) {
        const uint32_t inLine = qMin(count, kLineFeedsPerLine);
        lines_.append(kLineFeedAttribute + QByteArray(int(inLine), '\n'));
        count -= inLine;
    }
}

QByteArray PrintBuffer::take()
{
    QByteArray serialized;
    QDataStream out(&serialized, QIODevice::WriteOnly);
    // Pinned so the byte layout does not change with the Qt version.
    out.setVersion(QDataStream::Qt_4_6);
    out << lines_;
    lines_.clear();
    encodingChosen_ = false;
    return serialized;
}

}  // namespace vimraext
