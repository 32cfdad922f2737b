/*
 * Pins down the exact bytes that appendReplyBytes writes for a reply, over a table of cases that
 * vary the status, content type, extra headers, persistence of the connection and HEAD. The whole
 * output is compared as one string, so header order, line endings and the computed length must all
 * match.
 */
#include "http_reply_writing.h"

#include <gtest/gtest.h>

namespace kevo {
namespace {

struct ReplyCase {
    // Names the generated test and is what PrintTo shows when a case fails.
    const char* name;
    HttpReply reply;
    std::vector<HttpHeader> addedHeaders;
    bool keepAlive;
    bool head;
    // What must follow the prefix already in the buffer. For HeadKeepsTheBodysLength that is
    // Content-Length: 5, counted from "hello", and nothing after the blank line.
    const char* bytes;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failure would dump the
// struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyBytes : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyBytes, AreExact)
{
    const ReplyCase& c = GetParam();
    // The buffer starts non-empty because the writer has to append: clearing or overwriting it
    // would lose "kept" and fail every case.
    std::string out = "kept";
    appendReplyBytes(out, c.reply, c.addedHeaders, c.keepAlive, c.head);
    EXPECT_EQ(out, std::string("kept") + c.bytes);
}

// The order the clients have always seen: Content-Type, the reply's headers,
// the access headers, Connection, Content-Length.
INSTANTIATE_TEST_SUITE_P(
    Writer, ReplyBytes,
    ::testing::Values(
        ReplyCase{"KeptAlive",
                  {200, "application/json; charset=utf-8", "{}\n"},
                  {},
                  true,
                  false,
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 3\r\n\r\n{}\n"},
        ReplyCase{"ClosedWithHeadersInOrder",
                  {401, "application/json; charset=utf-8", "{}", {{"WWW-Authenticate", "Bearer"}}},
                  {{"Access-Control-Allow-Origin", "http://pos.local"}, {"Vary", "Origin"}},
                  false,
                  false,
                  "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json; charset=utf-8\r\n"
                  "WWW-Authenticate: Bearer\r\nAccess-Control-Allow-Origin: http://pos.local\r\nVary: Origin\r\n"
                  "Connection: close\r\nContent-Length: 2\r\n\r\n{}"},
        ReplyCase{"HeadKeepsTheBodysLength",
                  {200, "text/plain", "hello"},
                  {},
                  true,
                  true,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
        ReplyCase{"NoContentTypeNoBody",
                  {204, "", "", {{"Access-Control-Max-Age", "600"}}},
                  {},
                  true,
                  false,
                  "HTTP/1.1 204 No Content\r\nAccess-Control-Max-Age: 600\r\nContent-Length: 0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kevo
