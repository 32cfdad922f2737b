// What the device manager reads into the ECR's state numbers, whose values are
// the library header's VIMRA_ECR_ and VIMRA_SALE_ constants.
#pragma once

#include "vimra/manager/layer.h"

#include <vimraext.h>

#include <cstdint>

namespace kevo::ecr {

constexpr int32_t kCashPayment = 1;

// States in which a sale is open.
inline bool isSaleOpen(int32_t ecrState)
{
    return ecrState == VIMRA_ECR_SALE || ecrState == VIMRA_ECR_SALE_WITH_INVOICE;
}

}  // namespace kevo::ecr
