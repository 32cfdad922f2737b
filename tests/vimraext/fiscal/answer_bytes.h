// Builds answer bodies the way the ECR encodes them: a big-endian Qt 4.6 data stream.
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

class AnswerBytes {
public:
    AnswerBytes() : stream_(&bytes_, QIODevice::WriteOnly)
    {
        stream_.setVersion(QDataStream::Qt_4_6);
        stream_.setByteOrder(QDataStream::BigEndian);
    }

    template <typename T> AnswerBytes& operator<<(const T& value)
    {
        stream_ << value;
        return *this;
    }

    // The length written so far: the boundaries of a table of truncations.
    int size() const { return bytes_.size(); }
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
    QDataStream stream_;
};
