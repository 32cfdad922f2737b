/*
 * Pins the JSON writer's output byte by byte. A table of Response values goes through
 * encodeResponse, and single JSON values go through appendJson into a string the caller supplies.
 * Whole strings are compared, so a change in key order, escaping, number form or the newline that
 * closes the envelope fails a test; appendJson's text has no such newline.
 */
#include "json_reply.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

namespace kevo {
namespace {

namespace json = boost::json;

// Response is filled in the order success, message, data, error. Empty text and a nullopt data
// leave their keys out of the expected bytes.
struct EnvelopeCase {
    const char* name;
    Response response;
    const char* bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const EnvelopeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnvelopeBytes : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeBytes, AreExact)
{
    EXPECT_EQ(encodeResponse(GetParam().response), GetParam().bytes);
}

// Literals such as "\x01" "f" are split because a hex escape takes in every hex digit after it:
// \x01f would be one escape. The third field tells absent data (nullopt, no key) from a JSON null,
// which is written as "data":null.
INSTANTIATE_TEST_SUITE_P(
    Writer, EnvelopeBytes,
    ::testing::Values(
        EnvelopeCase{"OnlySuccess", {true, "", std::nullopt, ""}, "{\"success\":true}\n"},
        EnvelopeCase{"KeysInOrder",
                     {false, "m", json::value(json::object{{"b", 1}, {"a", 2}}), "e"},
                     "{\"success\":false,\"message\":\"m\",\"data\":{\"b\":1,\"a\":2},\"error\":\"e\"}\n"},
        EnvelopeCase{"NullDataIsStillData", {true, "", json::value(nullptr), ""}, "{\"success\":true,\"data\":null}\n"},
        EnvelopeCase{"HtmlCharactersEscaped",
                     {false, "", std::nullopt, "<a href=\"x\">&</a>"},
                     "{\"success\":false,\"error\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\"}\n"},
        EnvelopeCase{"ControlCharactersAndBackslash",
                     {false, "", std::nullopt,
                      std::string("a\nb\tc\rd\\e\x01"
                                  "f\x7f")},
                     "{\"success\":false,\"error\":\"a\\nb\\tc\\rd\\\\e\\u0001f\x7f\"}\n"},
        EnvelopeCase{"TurkishTextUnchanged",
                     {false, "", std::nullopt, "Geçersiz JSON formatı"},
                     "{\"success\":false,\"error\":\"Geçersiz JSON formatı\"}\n"},
        EnvelopeCase{"MalformedUtf8Replaced",
                     {false, "", std::nullopt,
                      "a\xff"
                      "b\xc3"},
                     "{\"success\":false,\"error\":\"a\\ufffdb\\ufffd\"}\n"},
        EnvelopeCase{"LineSeparatorsEscaped",
                     {false, "", std::nullopt, "\xe2\x80\xa8\xe2\x80\xa9"},
                     "{\"success\":false,\"error\":\"\\u2028\\u2029\"}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    json::value number;
    const char* text;
};

TEST(Writer, NumbersTakeShortestPlainDecimalForm)
{
    // Doubles lose a zero fraction (100.0 gives 100) and get no exponent even at 1e21 or 1e-7. The
    // last row is the largest 64-bit unsigned value, which a double could not hold exactly.
    const NumberCase cases[] = {
        {json::value(100.0), "100"},
        {json::value(12.5), "12.5"},
        {json::value(0.1), "0.1"},
        {json::value(0.07), "0.07"},
        {json::value(1234.56), "1234.56"},
        {json::value(1e21), "1000000000000000000000"},
        {json::value(1e-7), "0.0000001"},
        {json::value(-2.5), "-2.5"},
        {json::value(0.0), "0"},
        {json::value(std::int64_t{-7}), "-7"},
        {json::value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJson(out, c.number);
        EXPECT_EQ(out, c.text);
    }
}

TEST(Writer, ListsAndNestedObjects)
{
    std::string out;
    appendJson(out, json::array{json::object{{"section", 1}, {"name", "Gıda"}, {"vat_rate", 1000}}, true, nullptr});
    EXPECT_EQ(out, "[{\"section\":1,\"name\":\"Gıda\",\"vat_rate\":1000},true,null]");
}

}  // namespace
}  // namespace kevo
