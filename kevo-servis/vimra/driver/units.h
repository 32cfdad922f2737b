// Money and quantity conversions to the library's integer units.
#pragma once

#include "vimra/driver/layer.h"

#include <cstdint>

namespace kevo {

// Currency units to kuruş: value × 100 rounded with halves away from zero.
// The product is formed in binary floating point first, so 1.005 gives 100.
uint64_t toCents(double amount);

// Units of measure to thousandths, rounded the same way.
uint32_t toThousandths(double quantity);

}  // namespace kevo
