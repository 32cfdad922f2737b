#include "vimra/driver/units.h"

#include <cmath>
#include <limits>

namespace kevo {
namespace {

// Rounds halves away from zero and clamps into [0, max], so a negative or
// oversized value never reaches an undefined conversion.
template <typename Unsigned> Unsigned roundToUnsigned(double value)
{
    const double rounded = std::round(value);
    if (!(rounded > 0)) {
        return 0;
    }
    const double limit = static_cast<double>(std::numeric_limits<Unsigned>::max());
    if (rounded >= limit) {
        return std::numeric_limits<Unsigned>::max();
    }
    return static_cast<Unsigned>(rounded);
}

}  // namespace

uint64_t toCents(double amount)
{
    return roundToUnsigned<uint64_t>(amount * 100);
}

uint32_t toThousandths(double quantity)
{
    return roundToUnsigned<uint32_t>(quantity * 1000);
}

}  // namespace kevo
