/*
 * Rewrites bytes so that only printable ASCII is left; the pointer overload wraps its text and
 * passes through the byte-wise one.
 */
#include "base/outside_text.h"

namespace vimraext {

QByteArray escapedForLog(const QByteArray& outside)
{
    static const char kHex[] = "0123456789abcdef";
    QByteArray shown;
    shown.reserve(outside.size());
    for (const char c : outside) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown.append(c);
        } else {
            shown.append("\\x");
            // High nibble first: a newline, 0x0A, becomes \x0a.
            shown.append(kHex[byte >> 4]);
            shown.append(kHex[byte & 0x0F]);
        }
    }
    return shown;
}

QString escapedForLog(const char* outside)
{
    // Null is treated as empty text.
    return QString::fromLatin1(escapedForLog(QByteArray(outside ? outside : "")));
}

}  // namespace vimraext
