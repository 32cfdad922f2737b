// How the device manager turns library codes into its failures.
#pragma once

#include "vimra/manager/layer.h"

#include "vimra/driver/device_driver.h"
#include "vimra/manager/sale_records.h"

#include <string>

namespace kevo {

// A step the device manager refuses in the state it found.
inline Failure refused(std::string text)
{
    return {ErrorKind::Refused, std::move(text)};
}
// A device failure: text + ", Hata Kodu: %d | Detay Kodu: %d".
Failure withCodes(const std::string& text, const CallResult& result);
// A device failure: text + ", Hata Kodu: %d | Detay: %d", the form of the
// payment texts.
Failure withPaymentCodes(const std::string& text, const CallResult& result);

// The codes of a library answer, whatever its kind.
inline const CallResult& resultOf(const CallResult& result)
{
    return result;
}
inline const CallResult& resultOf(const EcrSaleStateAnswer& answer)
{
    return answer.result;
}
inline const CallResult& resultOf(const FullSaleStateAnswer& answer)
{
    return answer.result;
}
inline const CallResult& resultOf(const ReceiptDataAnswer& answer)
{
    return answer.result;
}
inline const CallResult& resultOf(const NumberAnswer& answer)
{
    return answer.result;
}
inline const CallResult& resultOf(const TextAnswer& answer)
{
    return answer.result;
}

}  // namespace kevo
