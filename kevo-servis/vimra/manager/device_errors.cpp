/*
 * Builds device failures whose text ends in the library's code and detail numbers; the two
 * builders differ only in the label before the detail.
 */
#include "vimra/manager/device_errors.h"

#include "vimra/log/service_log.h"

namespace kevo {

Failure withCodes(const std::string& text, const CallResult& result)
{
    return {ErrorKind::Device, text + format(", Hata Kodu: %d | Detay Kodu: %d", result.code, result.detail)};
}

Failure withPaymentCodes(const std::string& text, const CallResult& result)
{
    return {ErrorKind::Device, text + format(", Hata Kodu: %d | Detay: %d", result.code, result.detail)};
}

}  // namespace kevo
