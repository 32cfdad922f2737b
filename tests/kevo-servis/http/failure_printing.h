// How a test failure message shows a Failure: its kind by name and its text.
#pragma once

#include "base/result.h"

#include <ostream>

namespace kevo {

inline const char* kindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Device: return "Device";
    case ErrorKind::Refused: return "Refused";
    case ErrorKind::InProgress: return "InProgress";
    case ErrorKind::Cancelled: return "Cancelled";
    case ErrorKind::BadRequest: return "BadRequest";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::KeyReused: return "KeyReused";
    case ErrorKind::Journal: return "Journal";
    case ErrorKind::Settings: return "Settings";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Unavailable: return "Unavailable";
    }
    return "?";
}

// Found by the test framework through the argument's namespace.
inline void PrintTo(const Failure& failure, std::ostream* out)
{
    *out << kindName(failure.kind) << " \"" << failure.text << '"';
}

}  // namespace kevo
