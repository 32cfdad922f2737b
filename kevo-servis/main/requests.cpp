/*
 * Turns a request body into a typed request and then judges its values, in two separate steps.
 * decodeRequest goes through decodeBody, which parses the text and hands the value to the
 * bindRequest overload for that type. checkRequest runs on the decoded request and returns the
 * first broken rule as a ready 400 text, or none. Decoding settles JSON types and integer widths;
 * money, quantity, name and basket limits wait for the check, so a caller needs both, in that
 * order.
 */
#include "requests.h"

#include "request_decoding.h"
#include "vimra/driver/units.h"
#include "vimra/log/service_log.h"

#include <cmath>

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

// Serves the add-item body and each basket line alike. The section must be a whole number, while
// price and quantity take any JSON number; their ranges are left to checkLine.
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
    // The overloaded name bindRequest cannot become a std::function by itself; the lambda picks
    // the SaleItem overload.
    const auto bindItem = [](const boost::json::value& item, SaleItem& out) { return bindRequest(item, out); };
    // At most 501 items are built, enough for checkRequest to see that the list exceeds 500.
    return bindFields(v, {listField<SaleItem>("items", r.Items, kMaxBasketItems, bindItem),
                          integerField("payment_type", r.PaymentType)});
}

template <class Request> bool decodeBody(std::string_view body, Request& out)
{
    // Declared before the value so that it is destroyed after it: the value's memory lies in the
    // arena.
    const JsonArena arena;
    const auto value = parseJsonValue(body, arena);
    return value && bindRequest(*value, out);
}

// The register's ranges. Money stays below 10^15 kuruş, where a double
// still holds every kuruş exactly and even a full basket's sum stays far
// inside the register's signed 64-bit amounts; a quantity's thousandths fit
// its signed 32-bit field.
constexpr uint64_t kMaxCents = 999999999999999;
// kMaxCents written in lira; change the two together, or the error text names the wrong limit.
constexpr const char* kMaxMoneyText = "9999999999999.99";
// 999999999 thousandths are 999999.999 units, the text below.
constexpr uint32_t kMaxThousandths = 999999999;
constexpr const char* kMaxQuantityText = "999999.999";
// The longest name the register keeps, in bytes (a line's name field).
constexpr std::size_t kMaxCashierNameBytes = 96;

bool moneyInRange(double value)
{
    // The order matters: NaN, infinities and negative numbers are turned away before toCents
    // converts the value.
    return std::isfinite(value) && value >= 0 && toCents(value) <= kMaxCents;
}

bool quantityInRange(double value)
{
    return std::isfinite(value) && value >= 0 && toThousandths(value) <= kMaxThousandths;
}

// No C0 control, DEL or C1 control (U+0080 to U+009F, 0xC2 0x80-0x9F in
// UTF-8): nothing that could break a receipt line or a log line. The JSON
// reader has already checked the UTF-8.
bool printable(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, the bytes of "ü" would be negative and pass for control characters
        // without this cast.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        // In valid UTF-8 the byte after 0xC2 is at least 0x80, so the upper bound is enough: 0xC2
        // 0x85 is refused, 0xC2 0xA0 passes.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

std::string outOfRange(const char* what, const char* maximum)
{
    return format("%s 0 ile %s arasında bir sayı olmalı", what, maximum);
}

Error checkLine(const SaleItem& item)
{
    if (!moneyInRange(item.Price))
        return badRequest(outOfRange("fiyat", kMaxMoneyText));
    if (!quantityInRange(item.Quantity))
        return badRequest(outOfRange("miktar", kMaxQuantityText));
    // Kuruş times thousandths, divided by 1000, gives kuruş: 12.50 × 2 is 1250 × 2000 / 1000 =
    // 2500. Two values at their limits multiply to about 10^24, beyond 64 bits, hence long double.
    if (static_cast<long double>(toCents(item.Price)) * toThousandths(item.Quantity) / 1000 > kMaxCents)
        return badRequest(format("satır tutarı (fiyat × miktar) %s sınırını aşıyor", kMaxMoneyText));
    if (!printable(item.Name))
        return badRequest("ürün adı kontrol karakteri içeriyor (yalnızca yazdırılabilir karakterler)");
    return std::nullopt;
}

}  // namespace

Error checkRequest(const LoginRequest& request)
{
    if (!printable(request.CashierName))
        return badRequest("kasiyer adı kontrol karakteri içeriyor (yalnızca yazdırılabilir karakterler)");
    // size() counts bytes, not letters: a name of "ş" alone reaches the limit at 48 letters.
    if (request.CashierName.size() > kMaxCashierNameBytes)
        return badRequest(format("kasiyer adı en fazla %zu bayt olabilir", kMaxCashierNameBytes));
    return std::nullopt;
}

Error checkRequest(const AddItemRequest& request)
{
    return checkLine(request);
}

Error checkRequest(const SaleProcessRequest& request)
{
    if (!moneyInRange(request.Amount))
        return badRequest(outOfRange("tutar", kMaxMoneyText));
    return std::nullopt;
}

Error checkRequest(const CheckoutRequest& request)
{
    if (request.Items.size() > kMaxBasketItems)
        return badRequest(format("Sepette en fazla %zu ürün olabilir", kMaxBasketItems));
    // Stops at the first bad line and counts from 1 for the cashier, so index 0 is reported as "1.
    // ürün".
    for (std::size_t i = 0; i < request.Items.size(); ++i)
        if (auto problem = checkLine(request.Items[i]))
            return badRequest(format("%zu. ürün: %s", i + 1, problem->text.c_str()));
    return std::nullopt;
}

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
