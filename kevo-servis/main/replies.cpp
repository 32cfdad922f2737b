#include "replies.h"

#include <boost/json/object.hpp>

namespace kevo {

namespace json = boost::json;

HttpReply failure(unsigned status, std::string error, std::optional<json::value> data)
{
    Response response;
    response.error = std::move(error);
    response.data = std::move(data);
    return jsonReply(status, response);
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
    return failure(503, "servis kapanıyor; yeni ödeme isteği alınmıyor");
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
