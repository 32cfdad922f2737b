// Text from outside the library (what a host passes, what a peer sends) as
// it may enter a log or trace line.
#pragma once

#include "base/layer.h"

#include <QByteArray>
#include <QString>

namespace vimraext {

// Every byte outside printable ASCII written as \xNN: a serial number or an
// address can then neither start a forged line nor reach a terminal as an
// escape sequence, and the bytes stay recognisable. Serial numbers and
// addresses are ASCII, so their ordinary form is unchanged.
QByteArray escapedForLog(const QByteArray& outside);
QString escapedForLog(const char* outside);

}  // namespace vimraext
