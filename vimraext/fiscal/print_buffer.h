// The slip the library composes line by line before printing it in one request.
#pragma once

#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace vimraext {

// Separates the left and right part of a justified line for the ECR.
extern const QByteArray kJustifiedLineMarker;

// The attribute byte of a text line: bit 0 Flag1, bit 1 Flag2, plus 4 shifted
// left by Size, kept to 8 bits. Justified lines add 0x14 instead of the size.
uint8_t textAttribute(const VimraTextFormat& format);
uint8_t justifiedAttribute(const VimraTextFormat& format);

// One buffer for the whole library, touched only under the API lock.
class PrintBuffer {
public:
    static PrintBuffer& instance();

    bool encodingChosen() const { return encodingChosen_; }
    void addEncoding(const QByteArray& name);
    void addLine(uint8_t attribute, const QByteArray& content);
    // Line-feed lines of at most five line feeds each.
    void addLineFeeds(uint32_t count);
    bool isEmpty() const { return lines_.isEmpty(); }
    // The lines as one byte string (a list of byte strings); empties the buffer
    // and clears the encoding flag.
    QByteArray take();

private:
    QList<QByteArray> lines_;
    bool encodingChosen_ = false;
};

}  // namespace vimraext
