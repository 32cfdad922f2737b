#include "requests.h"

#include "request_decoding.h"

namespace kevo {
namespace {

bool bindRequest(const boost::json::value& v, ConnectRequest& r)
{
    return bindFields(v, {textField("serial_no", r.SerialNo), textField("ip", r.IP), integerField("port", r.Port)});
}

bool bindRequest(const boost::json::value& v, LoginRequest& r)
{
    return bindFields(v, {textField("cashier_name", r.CashierName)});
}

bool bindRequest(const boost::json::value& v, KeypadRequest& r)
{
    return bindFields(v, {boolField("lock", r.Lock)});
}

bool bindRequest(const boost::json::value& v, SaleItem& r)
{
    return bindFields(v, {integerField("section", r.Section), numberField("price", r.Price),
                          numberField("quantity", r.Quantity), textField("name", r.Name)});
}

bool bindRequest(const boost::json::value& v, SaleProcessRequest& r)
{
    return bindFields(v, {integerField("payment_type", r.PaymentType), numberField("amount", r.Amount)});
}

bool bindRequest(const boost::json::value& v, CheckoutRequest& r)
{
    const auto bindItem = [](const boost::json::value& item, SaleItem& out) { return bindRequest(item, out); };
    return bindFields(v,
                      {listField<SaleItem>("items", r.Items, bindItem), integerField("payment_type", r.PaymentType)});
}

template <class Request> bool decodeBody(std::string_view body, Request& out)
{
    boost::json::value value;
    return parseFirstJsonValue(body, value) && bindRequest(value, out);
}

}  // namespace

bool decodeRequest(std::string_view body, ConnectRequest& out)
{
    return decodeBody(body, out);
}
bool decodeRequest(std::string_view body, LoginRequest& out)
{
    return decodeBody(body, out);
}
bool decodeRequest(std::string_view body, KeypadRequest& out)
{
    return decodeBody(body, out);
}
bool decodeRequest(std::string_view body, AddItemRequest& out)
{
    return decodeBody(body, out);
}
bool decodeRequest(std::string_view body, SaleProcessRequest& out)
{
    return decodeBody(body, out);
}
bool decodeRequest(std::string_view body, CheckoutRequest& out)
{
    return decodeBody(body, out);
}

}  // namespace kevo
