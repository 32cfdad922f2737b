// The replies the API's handlers build: the JSON envelope with its status,
// and the data of the payment endpoints.
#pragma once

#include "layer.h"

#include "base/result.h"
#include "http_server.h"
#include "json_reply.h"
#include "vimra/manager/sale_records.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace kevo {

constexpr const char* kCheckoutPath = "/api/v1/sale/checkout";
constexpr const char* kProcessPath = "/api/v1/sale/process";

// The HTTP status of every failure of a kind.
unsigned httpStatus(ErrorKind kind);
// The envelope of a failed request: success false, the data when given, and
// the failure's text; the status follows from the failure's kind.
HttpReply failure(const Failure& failed, std::optional<boost::json::value> data = std::nullopt);
// The same envelope for a refusal of the HTTP exchange itself (no token,
// another origin, another method), whose status says which rule it broke.
HttpReply failure(unsigned status, std::string error);
HttpReply success(std::string message, std::optional<boost::json::value> data = std::nullopt);
// The 503 of a request refused because the service is shutting down.
HttpReply shuttingDownReply();

// The five CheckoutResult keys in field order, then "outcome".
boost::json::value checkoutData(const CheckoutResult& result, const char* outcome);
// {"outcome": outcome}, the data of a failed payment.
boost::json::value outcomeData(const char* outcome);
// The success message of a payment endpoint's path.
std::string paymentSuccessMessage(const std::string& path);

}  // namespace kevo
