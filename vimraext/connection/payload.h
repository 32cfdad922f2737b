// The payload encoding of every fiscal request and answer: a big-endian data
// stream in the Qt 4.6 format, the request led by its int32 command code.
#pragma once

#include "connection/layer.h"

#include <QByteArray>
#include <QDataStream>
#include <QVector>

#include <cstdint>

namespace vimraext {

// Builds one request: the command code, then the fields in the order streamed.
class Request {
public:
    explicit Request(int32_t commandCode);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    template <typename T> Request& operator<<(const T& field)
    {
        stream_ << field;
        return *this;
    }

    int32_t commandCode() const { return commandCode_; }
    const QByteArray& bytes() const { return bytes_; }

private:
    int32_t commandCode_;
    QByteArray bytes_;
    QDataStream stream_;
};

// Reads an answer body field by field. Every read returns false once the body
// ran short or held a malformed element; the stream stays bad from then on.
class AnswerReader {
public:
    explicit AnswerReader(const QByteArray& body);
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    bool read(bool* value);
    bool read(qint8* value);
    bool read(quint8* value);
    bool read(qint16* value);
    bool read(qint32* value);
    bool read(quint32* value);
    bool read(qint64* value);
    // A byte string: uint32 length, then the bytes; the null string (length
    // 0xFFFFFFFF) reads as empty. A forged length fails before anything is
    // allocated for it.
    bool read(QByteArray* value);
    // A list: uint32 count, then the elements. Storage grows with the elements
    // actually present, so a forged count cannot allocate beyond the body.
    bool read(QVector<qint32>* values);
    bool read(QVector<qint64>* values);

    bool ok() const { return stream_.status() == QDataStream::Ok; }
    bool atEnd() const { return stream_.atEnd(); }

private:
    template <typename T> bool readValue(T* value);
    template <typename T> bool readList(QVector<T>* values);

    QByteArray body_;
    QDataStream stream_;
};

}  // namespace vimraext
