// The records that cross the boundary to the device library, as the library's
// public header defines them (sizes and offsets are checked there).
#pragma once

#include "vimra/driver/layer.h"

#include <vimraext.h>

namespace kevo {

using ::VimraEcrSaleItem;
using ::VimraEcrSaleTotals;
using ::VimraReceiptInfo;

}  // namespace kevo
