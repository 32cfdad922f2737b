// Every request body decoder of the API on arbitrary bodies, with the value
// checks that follow it. The first byte picks the decoder; the rest is the
// body as the handler receives it.
#include "requests.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace {

using Decoder = std::function<void(std::string_view body)>;

template <class Request> Decoder decoderOf()
{
    return [](std::string_view body) {
        Request request{};
        kevo::decodeRequest(body, request);
    };
}

// Decoding, then the value checks the handler runs on what decoded.
template <class Request> Decoder checkedDecoderOf()
{
    return [](std::string_view body) {
        Request request{};
        if (kevo::decodeRequest(body, request))
            kevo::checkRequest(request);
    };
}

const std::vector<Decoder>& decoders()
{
    static const std::vector<Decoder> all = {
        decoderOf<kevo::ConnectRequest>(),
        checkedDecoderOf<kevo::LoginRequest>(),
        decoderOf<kevo::KeypadRequest>(),
        checkedDecoderOf<kevo::AddItemRequest>(),
        checkedDecoderOf<kevo::SaleProcessRequest>(),
        checkedDecoderOf<kevo::CheckoutRequest>(),
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<Decoder>& all = decoders();
    all[data[0] % all.size()](std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
