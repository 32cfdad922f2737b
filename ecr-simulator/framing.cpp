/*
 * Cuts complete messages off the front of a growing receive buffer and builds the length prefix
 * for outgoing ones; both take functions read their own length field and leave the size checks and
 * the removal to takeSized.
 */
#include "framing.h"

#include <QtEndian>

namespace sim {

namespace {

Take takeSized(QByteArray& buffer, int headerSize, quint32 bodySize, QByteArray* message)
{
    // Checked before the conversion to int, so headerSize + int(bodySize) cannot overflow; the
    // buffer stays untouched here and on Incomplete.
    if (bodySize > kMaxMessageSize) {
        return Take::Oversized;
    }
    const int total = headerSize + int(bodySize);
    if (buffer.size() < total) {
        return Take::Incomplete;
    }
    *message = buffer.mid(headerSize, int(bodySize));
    buffer.remove(0, total);
    return Take::Message;
}

}  // namespace

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

quint32 readBigEndian32(const QByteArray& bytes)
{
    return qFromBigEndian<quint32>(bytes.constData());
}

Take takeLengthPrefixed(QByteArray& buffer, QByteArray* message)
{
    if (buffer.size() < 4) {
        return Take::Incomplete;
    }
    return takeSized(buffer, 4, readBigEndian32(buffer), message);
}

Take takeBareFrame(QByteArray& buffer, QByteArray* frame)
{
    if (buffer.size() < 2) {
        return Take::Incomplete;
    }
    const quint32 length = qFromBigEndian<quint16>(buffer.constData());
    // Header size 0 keeps the length field in the frame: a field of 5 yields 7 bytes, both length
    // bytes included.
    return takeSized(buffer, 0, length + 2, frame);
}

QByteArray withLengthPrefix(const QByteArray& message)
{
    return bigEndian32(quint32(message.size())) + message;
}

}  // namespace sim
