/*
 * Decodes and checks what the register's document routes receive, so that handlers pass on only
 * values within the limits. Bodies are parsed in an arena, bound to a request struct and then
 * checked for range and length. Queries are read parameter by parameter and become a ReportQuery
 * with a first and a last value. A refusal comes back as a 400 Error and success as an empty one.
 * A refused body may leave its struct partly filled, whereas a refused query leaves `out`
 * untouched.
 */
#include "register_requests.h"

#include "query_string.h"
#include "request_decoding.h"

#include <optional>

namespace kevo {
namespace {

// `bind` must copy what it needs into its target, because the arena and the parsed value both end
// with this call.
template <class Bind> bool decodeBody(std::string_view body, Bind bind)
{
    const JsonArena arena;
    const auto value = parseJsonValue(body, arena);
    return value && bind(*value);
}

// Characters of UTF-8 text (the decoder has already refused malformed text).
std::size_t characterCount(std::string_view text)
{
    // Continuation bytes have the form 10xxxxxx and are skipped: "ş" is the two bytes C5 9F and
    // counts as one.
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// A line break or another control character would make the register print
// something else than one line of the text.
bool hasControlCharacter(std::string_view text)
{
    // Without the unsigned cast, bytes of UTF-8 letters could be negative where char is signed and
    // would pass for control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::optional<SlipLine::Align> alignOf(const std::string& name)
{
    // An empty name stands for an omitted "align", which means left. Names are case-sensitive, so
    // "Left" is refused.
    if (name.empty() || name == "left")
        return SlipLine::Align::Left;
    if (name == "center")
        return SlipLine::Align::Center;
    if (name == "right")
        return SlipLine::Align::Right;
    return std::nullopt;
}

// A whole decimal number from 1 to 65535, nothing else.
std::optional<int32_t> registerNumber(const std::optional<std::string>& text)
{
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
    // check. Leading zeros are accepted: "00012" gives 12.
    if (!text || text->empty() || text->size() > 5)
        return std::nullopt;
    int32_t number = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535)
        return std::nullopt;
    return number;
}

bool leapYear(int year)
{
    // 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "YYYY-MM-DD" of a real calendar day, as the number yyyymmdd.
std::optional<int32_t> calendarDate(const std::optional<std::string>& text)
{
    if (!text || text->size() != 10 || (*text)[4] != '-' || (*text)[7] != '-')
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    int part = 0;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (i == 4 || i == 7) {
            ++part;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        // The dashes at 4 and 7 move `part` on, so "2024-02-29" fills 2024, 2 and 29.
        parts[part] = parts[part] * 10 + (c - '0');
    }
    const int year = parts[0];
    const int month = parts[1];
    const int day = parts[2];
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    // The month must have been checked by now, as it indexes the table. February 2024 gets 28 + 1
    // = 29 days, while 2023-02-29 is refused.
    const int lastDay = kDaysInMonth[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
    if (day > lastDay)
        return std::nullopt;
    // Year first keeps calendar order in plain integers: 20231231 is less than 20240101, which the
    // range check in fiscalMemoryQuery relies on.
    return year * 10000 + month * 100 + day;
}

}  // namespace

Error decodeCopyRequest(std::string_view body, ReceiptCopyRequest& out)
{
    if (!decodeBody(body, [&](const boost::json::value& v) {
            return bindFields(v, {integerField("z_no", out.ZNo), integerField("receipt_no", out.ReceiptNo)});
        }))
        return badRequest(kBadJson);
    // Zero is also the value of a field that was absent or null, so this check catches missing
    // numbers too, and a body that is just null.
    if (out.ZNo == 0 || out.ReceiptNo == 0)
        return badRequest("z_no ve receipt_no 1 ile 65535 arasında olmalı");
    return std::nullopt;
}

Error decodeSlipRequest(std::string_view body, SlipRequest& out)
{
    const auto bindLine = [](const boost::json::value& item, SlipLine& line) {
        // The alignment is read as text first and then mapped; an unknown name fails the binding
        // just as a wrong type does.
        std::string align;
        if (!bindFields(item, {textField("text", line.text), boolField("bold", line.bold),
                               boolField("double_height", line.doubleHeight), textField("align", align)}))
            return false;
        const auto known = alignOf(align);
        if (!known)
            return false;
        line.align = *known;
        return true;
    };
    if (!decodeBody(body, [&](const boost::json::value& v) {
            return bindFields(v, {listField<SlipLine>("lines", out.Lines, kMaxSlipLines, bindLine)});
        }))
        return badRequest(kBadJson);
    // An absent "lines" leaves the list empty and is refused here.
    if (out.Lines.empty() || out.Lines.size() > kMaxSlipLines)
        return badRequest("fişte 1 ile " + std::to_string(kMaxSlipLines) + " arasında satır olmalı");
    for (std::size_t i = 0; i < out.Lines.size(); ++i) {
        const std::string& text = out.Lines[i].text;
        // The limit counts characters, not bytes, so Turkish letters do not shorten a line. An
        // empty text passes, and the message numbers lines from 1.
        if (characterCount(text) > kMaxSlipLineCharacters || hasControlCharacter(text))
            return badRequest(std::to_string(i + 1) + ". satır en çok " + std::to_string(kMaxSlipLineCharacters)
                              + " karakter olmalı ve kontrol karakteri içermemeli");
    }
    return std::nullopt;
}

Error decodeCashierRequest(std::string_view body, CashierRequest& out)
{
    if (!decodeBody(body, [&](const boost::json::value& v) { return bindFields(v, {textField("name", out.Name)}); }))
        return badRequest(kBadJson);
    if (out.Name.empty() || characterCount(out.Name) > kMaxCashierNameCharacters || hasControlCharacter(out.Name))
        return badRequest("kasiyer adı 1 ile " + std::to_string(kMaxCashierNameCharacters)
                          + " karakter arasında olmalı ve kontrol karakteri içermemeli");
    return std::nullopt;
}

Error reportDataQuery(std::string_view query, ReportQuery& out)
{
    const auto kind = queryParameter(query, "kind");
    // Comparing the optionals directly lets an absent "kind" fail like a wrong one, without
    // dereferencing it.
    if (kind != std::optional<std::string>("x") && kind != std::optional<std::string>("z"))
        return badRequest("kind x veya z olmalı");
    const auto number = registerNumber(queryParameter(query, "number"));
    if (!number)
        return badRequest("number 1 ile 65535 arasında bir tam sayı olmalı");
    // A single report is a range whose two ends are the same number.
    out = {*kind == "x" ? ReportQuery::Kind::X : ReportQuery::Kind::Z, *number, *number};
    return std::nullopt;
}

Error fiscalMemoryQuery(std::string_view query, ReportQuery& out)
{
    const auto firstZ = queryParameter(query, "first_z");
    const auto lastZ = queryParameter(query, "last_z");
    const auto firstDate = queryParameter(query, "first_date");
    const auto lastDate = queryParameter(query, "last_date");
    const bool byZ = firstZ || lastZ;
    const bool byDate = firstDate || lastDate;
    // Equal flags mean that neither pair was given or that the two were mixed, as in first_z with
    // last_date. A lone first_z passes here but fails below, because its missing partner gives no
    // number.
    if (byZ == byDate)
        return badRequest("first_z ve last_z ya da first_date ve last_date verilmeli");
    if (byZ) {
        const auto first = registerNumber(firstZ);
        const auto last = registerNumber(lastZ);
        if (!first || !last || *first > *last)
            return badRequest("first_z ve last_z 1 ile 65535 arasında olmalı ve first_z last_z'den büyük olmamalı");
        out = {ReportQuery::Kind::FiscalMemoryByZ, *first, *last};
        return std::nullopt;
    }
    const auto first = calendarDate(firstDate);
    const auto last = calendarDate(lastDate);
    if (!first || !last || *first > *last)
        return badRequest(
            "first_date ve last_date YYYY-MM-DD biçiminde geçerli tarihler olmalı ve first_date last_date'ten sonra "
            "olmamalı");
    out = {ReportQuery::Kind::FiscalMemoryByDate, *first, *last};
    return std::nullopt;
}

}  // namespace kevo
