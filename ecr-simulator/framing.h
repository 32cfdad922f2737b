// Cutting received bytes into messages: 4-byte big-endian length prefixes on
// the work connection, bare GMP-3 frames (2-byte length) on the key-exchange
// connection.
#pragma once

#include <QByteArray>

namespace sim {

// Larger announced lengths are not waited for: the connection is given up.
constexpr quint32 kMaxMessageSize = 1 << 20;

enum class Take { Message, Incomplete, Oversized };

// Takes one length-prefixed message off the front of buffer.
Take takeLengthPrefixed(QByteArray& buffer, QByteArray* message);
// Takes one bare frame (its length field counts the bytes after it) off buffer.
Take takeBareFrame(QByteArray& buffer, QByteArray* frame);

QByteArray withLengthPrefix(const QByteArray& message);
QByteArray bigEndian32(quint32 value);
// The first 4 bytes (the caller makes sure there are 4) as a big-endian number.
quint32 readBigEndian32(const QByteArray& bytes);

}  // namespace sim
