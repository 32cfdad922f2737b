/*
 * Encodes requests and decodes answers through one stream setup, so both directions use the same
 * format and byte order. A request collects its fields in its own byte array, while an answer is
 * read in the exact order of its fields, because the stream alone keeps the position. Reads go
 * through a local value and the shared stream status, so a failed read leaves the caller's
 * variable as it was and makes later reads fail too.
 */
#include "connection/payload.h"

namespace vimraext {

namespace {

constexpr quint32 kNullByteString = 0xFFFFFFFF;

void configure(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_4_6);
    stream.setByteOrder(QDataStream::BigEndian);
}

}  // namespace

// The stream writes through a pointer to bytes_, so bytes_ has to be declared, and thus built,
// before stream_.
Request::Request(int32_t commandCode) : commandCode_(commandCode), stream_(&bytes_, QIODevice::WriteOnly)
{
    // Has to come before the first write, since the settings affect only what is streamed
    // afterwards.
    configure(stream_);
    stream_ << qint32(commandCode);
}

AnswerReader::AnswerReader(const QByteArray& body) : body_(body), stream_(body_)
{
    configure(stream_);
}

template <typename T> bool AnswerReader::readValue(T* value)
{
    T read{};
    stream_ >> read;
    if (!ok())
        return false;
    *value = read;
    return true;
}

template <typename T> bool AnswerReader::readList(QVector<T>* values)
{
    quint32 count = 0;
    if (!readValue(&count))
        return false;
    QVector<T> read;
    // With a count of 1000 and 8 bytes left, two qint32 elements are read, the third fails and
    // *values stays unchanged.
    for (quint32 i = 0; i < count; ++i) {
        T element{};
        if (!readValue(&element))
            return false;
        read.append(element);
    }
    *values = read;
    return true;
}

bool AnswerReader::read(bool* value)
{
    return readValue(value);
}
bool AnswerReader::read(qint8* value)
{
    return readValue(value);
}
bool AnswerReader::read(quint8* value)
{
    return readValue(value);
}
bool AnswerReader::read(qint16* value)
{
    return readValue(value);
}
bool AnswerReader::read(qint32* value)
{
    return readValue(value);
}
bool AnswerReader::read(quint32* value)
{
    return readValue(value);
}
bool AnswerReader::read(qint64* value)
{
    return readValue(value);
}
// The stream's own byte string reading grows the string a megabyte at a time
// towards the stated length before it finds the body too short.
bool AnswerReader::read(QByteArray* value)
{
    quint32 length = 0;
    if (!readValue(&length))
        return false;
    if (length == kNullByteString) {
        *value = QByteArray();
        return true;
    }
    // A stated length of 5 with 3 bytes left ends here. The status is set by hand because nothing
    // has been read past the end yet, and ok() must still turn false.
    if (length > static_cast<quint64>(stream_.device()->bytesAvailable())) {
        stream_.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    QByteArray read(static_cast<int>(length), Qt::Uninitialized);
    if (stream_.readRawData(read.data(), read.size()) != read.size())
        return false;
    *value = read;
    return true;
}

bool AnswerReader::read(QVector<qint32>* values)
{
    return readList(values);
}
bool AnswerReader::read(QVector<qint64>* values)
{
    return readList(values);
}

}  // namespace vimraext
