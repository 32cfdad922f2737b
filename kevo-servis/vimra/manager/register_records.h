// The records of the register's own documents and numbers: what the service
// answers about the register, and how its document operations end.
#pragma once

#include "vimra/manager/layer.h"

#include "vimra/manager/sale_records.h"

#include <cstdint>
#include <string>
#include <variant>

namespace kevo {

// What the register says about itself. Times are seconds since 1970 UTC,
// 0 when the register has none (no Z report taken yet).
struct DeviceInfo {
    std::string SerialNo;
    int64_t ZNo = 0;
    int64_t SlipNo = 0;
    uint32_t LastZSeconds = 0;
    uint32_t EcrSeconds = 0;
    bool PaperPresent = false;
    bool KeysBlocked = false;
};

// How a register operation without a value ended. A register held by other
// work (a payment running, a sale open) refuses with ErrorKind::InProgress,
// which a client can resolve by finishing that work first.
using RegisterDone = Result<std::monostate>;

}  // namespace kevo
