// How a route reaches the device: one method, the 405 for any other, and the
// handler on its worker lane.
#pragma once

#include "layer.h"

#include "http_server.h"
#include "replies.h"
#include "request_decoding.h"

#include <optional>
#include <string>
#include <type_traits>

namespace kevo {

class DeviceManager;

inline HttpReply badJson()
{
    return failure(badRequest(kBadJson));
}

// The 405 reply when the request's method is not `method`.
inline std::optional<HttpReply> wrongMethod(const HttpRequest& request, const std::string& method)
{
    if (request.method == method)
        return std::nullopt;
    return failure(405, "Yalnızca " + method + " desteklenir");
}

// A device route: requests with another method get the 405 at once; the
// others run handler on the lane.
template <class Handler> Route deviceRoute(const char* method, Lane lane, DeviceManager& manager, Handler handler)
{
    RouteHandler checked = [method, &manager, handler](const HttpRequest& request, const OneShotSignal& clientGone) {
        if (auto reply = wrongMethod(request, method))
            return *reply;
        if constexpr (std::is_invocable_v<Handler, DeviceManager&, const HttpRequest&, const OneShotSignal&>)
            return handler(manager, request, clientGone);
        else
            return handler(manager, request);
    };
    return {std::move(checked), lane, method};
}

}  // namespace kevo
