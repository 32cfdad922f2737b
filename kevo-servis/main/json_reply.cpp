/*
 * Writes a boost::json tree as compact text and wraps it in the reply envelope. jsonReply calls
 * encodeResponse, which assembles the envelope by hand, passing texts to appendString and the data
 * to appendJson, which recurses into arrays and objects. The helpers append to the caller's string
 * and share no state. requestFingerprint hashes appendJson's output too, so a change of format
 * here also changes the fingerprints compared with those already in the journal.
 */
#include "json_reply.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace kevo {
namespace {

// Writes exactly four hex digits, so the code point must not exceed U+FFFF; the callers pass
// ASCII, U+2028 or U+2029. For '<' (0x3C) the shifts 12, 8, 4 and 0 pick 0, 0, 3 and c.
void appendUnicodeEscape(std::string& out, std::uint32_t codePoint)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(codePoint >> shift) & 0xF];
}

// Length of the well-formed UTF-8 sequence starting at `text[pos]`, or 0 when
// the bytes there do not form one (stray continuation byte, overlong form,
// surrogate, value above U+10FFFF, or a sequence cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos, std::uint32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past
    // U+10FFFF, so the ranges leave them out.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else
        return 0;
    if (pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A7 starts as 3 and becomes (3 << 6) | 0x27 =
        // 0xE7.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
    // 0x800.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

void appendString(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and pass the ASCII test
        // below.
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':
            case '>':
            case '&': appendUnicodeEscape(out, byte); break;
            default:
                if (byte < 0x20)
                    appendUnicodeEscape(out, byte);
                else
                    out += static_cast<char>(byte);
            }
            ++pos;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = utf8SequenceLength(text, pos, codePoint);
        if (length == 0) {
            // Malformed bytes must not make the whole reply invalid JSON.
            out += "\\ufffd";
            // Skips one byte only, so a good character after a broken sequence survives: C3 41
            // becomes the replacement escape followed by A.
            ++pos;
        } else if (codePoint == 0x2028 || codePoint == 0x2029) {
            // Line separators break JavaScript string literals.
            appendUnicodeEscape(out, codePoint);
            pos += length;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    out += '"';
}

void appendDouble(std::string& out, double number)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // Fixed notation spells out every zero: the largest double has 309 digits and the smallest
    // needs 326 characters, plus a sign, so the conversion fits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

template <class Integer> void appendInteger(std::string& out, Integer number)
{
    // The longest 64-bit values, signed or unsigned, take 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

}  // namespace

void appendJson(std::string& out, const boost::json::value& value)
{
    switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: appendInteger(out, value.get_int64()); break;
    case boost::json::kind::uint64: appendInteger(out, value.get_uint64()); break;
    case boost::json::kind::double_: appendDouble(out, value.get_double()); break;
    case boost::json::kind::string: appendString(out, value.get_string()); break;
    case boost::json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_array()) {
            if (!first)
                out += ',';
            first = false;
            appendJson(out, element);
        }
        out += ']';
        break;
    }
    case boost::json::kind::object: {
        out += '{';
        bool first = true;
        // Members keep the order the object holds them in; nothing is sorted, so equal requests
        // yield equal text only when their objects were built in the same order.
        for (const auto& member : value.get_object()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, member.key());
            out += ':';
            appendJson(out, member.value());
        }
        out += '}';
        break;
    }
    }
}

std::string encodeResponse(const Response& response)
{
    // Success is written unconditionally and the object stays open, so each later field can begin
    // with a comma.
    std::string out = response.success ? "{\"success\":true" : "{\"success\":false";
    if (!response.message.empty()) {
        out += ",\"message\":";
        appendString(out, response.message);
    }
    // Tests presence, not content: an optional that holds a JSON null is still written, as null.
    if (response.data) {
        out += ",\"data\":";
        appendJson(out, *response.data);
    }
    if (!response.error.empty()) {
        out += ",\"error\":";
        appendString(out, response.error);
    }
    out += "}\n";
    return out;
}

HttpReply jsonReply(unsigned status, const Response& response)
{
    return {status, "application/json; charset=utf-8", encodeResponse(response)};
}

}  // namespace kevo
