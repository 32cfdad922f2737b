/*
 * Converts spaced hexadecimal text to bytes, reads or deletes files in the working directory for
 * log checks, and prints byte arrays readably in gtest failures.
 */
#include "test_bytes.h"

#include <QFile>

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString readWorkingFile(const char* name)
{
    QFile file(QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

void removeWorkingFile(const char* name)
{
    QFile::remove(QString::fromLatin1(name));
}

// gtest finds PrintTo by argument-dependent lookup, so it must sit in QByteArray's namespace.
QT_BEGIN_NAMESPACE
void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << bytes.toHex(' ').toUpper().constData();
}
QT_END_NAMESPACE
