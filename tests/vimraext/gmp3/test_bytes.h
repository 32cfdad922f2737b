// Small helpers shared by the codec and protection tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Bytes from hexadecimal text; spaces are ignored ("DF E0 02").
QByteArray hex(const char* text);

// The lines of a file in the working directory; empty when it is missing.
QString readWorkingFile(const char* name);
// Deletes a file of the working directory so that a test sees only its own lines.
void removeWorkingFile(const char* name);

// gtest prints byte arrays as hexadecimal.
QT_BEGIN_NAMESPACE
void PrintTo(const QByteArray& bytes, std::ostream* out);
QT_END_NAMESPACE
