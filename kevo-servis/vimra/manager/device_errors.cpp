#include "vimra/manager/device_errors.h"

#include "vimra/log/service_log.h"

namespace kevo {

std::string withCodes(const std::string& text, const CallResult& result)
{
    return text + format(", Hata Kodu: %d | Detay Kodu: %d", result.code, result.detail);
}

std::string withPaymentCodes(const std::string& text, const CallResult& result)
{
    return text + format(", Hata Kodu: %d | Detay: %d", result.code, result.detail);
}

}  // namespace kevo
