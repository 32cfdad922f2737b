// Value forms of the payment flow's log lines.
#pragma once

#include "vimra/manager/layer.h"

#include <cstdint>

namespace kevo {

// A kuruş amount for a %llu conversion.
inline unsigned long long kurus(uint64_t amount)
{
    return static_cast<unsigned long long>(amount);
}

// A flag as "true" or "false".
inline const char* boolText(bool value)
{
    return value ? "true" : "false";
}

}  // namespace kevo
