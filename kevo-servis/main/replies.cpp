#include "replies.h"

#include <boost/json/object.hpp>

namespace kevo {

namespace json = boost::json;

namespace {

HttpReply failureReply(unsigned status, std::string error, std::optional<json::value> data)
{
    Response response;
    response.error = std::move(error);
    response.data = std::move(data);
    return jsonReply(status, response);
}

}  // namespace

// Clients branch on these statuses and the API document promises them, so a
// kind keeps the status its failures have always had:
// - Device, Refused and Cancelled are 500 alike: the session and sale routes
//   have always answered every device manager failure with 500 (a second
//   payment while one runs and a payment ended by a cancel included), and a
//   payment's client reads its "outcome", not the status, to learn whether
//   money moved.
// - InProgress is 409: the client can resolve it by waiting for, finishing or
//   cancelling the other work (a register route while a payment runs or a
//   sale is open, a key whose payment or Z report still runs).
// - KeyReused is 422: the request is well formed but its key names another.
// - Journal, Settings and Interrupted are 500: the service could not do or
//   could not finish what it was asked, and the client cannot mend that.
// - Unavailable is 503: the same request may succeed later.
unsigned httpStatus(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Device:
    case ErrorKind::Refused:
    case ErrorKind::Cancelled:
    case ErrorKind::Journal:
    case ErrorKind::Settings:
    case ErrorKind::Interrupted: return 500;
    case ErrorKind::InProgress: return 409;
    case ErrorKind::BadRequest: return 400;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::KeyReused: return 422;
    case ErrorKind::Unavailable: return 503;
    }
    return 500;
}

HttpReply failure(const Failure& failed, std::optional<json::value> data)
{
    return failureReply(httpStatus(failed.kind), failed.text, std::move(data));
}

HttpReply failure(unsigned status, std::string error)
{
    return failureReply(status, std::move(error), std::nullopt);
}

HttpReply success(std::string message, std::optional<json::value> data)
{
    Response response;
    response.success = true;
    response.message = std::move(message);
    response.data = std::move(data);
    return jsonReply(200, response);
}

HttpReply shuttingDownReply()
{
    return failure({ErrorKind::Unavailable, "servis kapanıyor; yeni ödeme isteği alınmıyor"});
}

json::value checkoutData(const CheckoutResult& result, const char* outcome)
{
    return json::object{{"receipt_no", result.ReceiptNo},     {"z_no", result.ZNo},
                        {"total_amount", result.TotalAmount}, {"total_vat", result.TotalVat},
                        {"date_time", result.DateTime},       {"outcome", outcome}};
}

json::value outcomeData(const char* outcome)
{
    return json::object{{"outcome", outcome}};
}

std::string paymentSuccessMessage(const std::string& path)
{
    return path == kCheckoutPath ? "Checkout işlemi başarıyla tamamlandı, fiş kesildi"
                                 : "Ödeme tamamlandı, fiş kesildi";
}

}  // namespace kevo
