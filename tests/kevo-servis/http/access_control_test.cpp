/*
 * Checks who may talk to the service: the rules applied to each request, the loading of those
 * rules from the environment, and the test for loopback addresses. The request tests start a
 * server with a policy from makeRequestPolicy(), send hand-written requests through exchange(),
 * and compare the status line, body and headers that come back. The loading test works on real
 * files and on process-wide environment variables, so its steps depend on their order and it
 * unsets the variables it has set.
 */
#include "access_control.h"

#include "listen_address.h"
#include "running_server.h"
#include "simulator_process.h"
#include "test_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kevo {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RunningServer;

// Answers with the method and path it was given, so a body such as "POST /echo" proves that the
// request passed the checks and reached its route.
HttpReply echo(const HttpRequest& request, const OneShotSignal&)
{
    return {200, "text/plain", request.method + " " + request.path};
}

// The whole reply as it came over the wire, headers included.
std::string exchange(std::uint16_t port, const std::string& method, const std::string& path, const std::string& headers,
                     const std::string& host = "127.0.0.1:3003")
{
    // "Connection: close" makes the server end the connection after its reply, so reading until
    // the close yields the whole reply without parsing a length. The headers argument goes in as
    // it is: each header in it must end with its own CRLF, because the blank line that ends the
    // request follows directly.
    RawConnection connection(port);
    connection.send(method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers
                    + "\r\n");
    std::string received;
    EXPECT_TRUE(connection.waitForClose(5s, received));
    return received;
}

// The CRLF on both sides makes this a match of a whole header line: "Vary: Origin" is not found in
// a reply that says "Vary: Origin, Accept".
bool hasHeader(const std::string& reply, const std::string& line)
{
    return reply.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(AccessControl, HostOriginFetchSiteAndTokenAreCheckedBeforeRouting)
{
    // The rules are, in order, the token, the allowed origins and the allowed host names. The
    // loopback names used by the cases are accepted without being listed.
    RunningServer server({{"/health", {echo, Lane::Inline}}, {"/echo", {echo}}}, {},
                         makeRequestPolicy({"s3cret", {"http://pos.local", "https://kasa"}, {"kasa.magaza.lan"}}));
    const std::string misdirected =
        "{\"success\":false,\"error\":\"Bu sunucu adına (Host) gelen isteklere izin verilmiyor\"}\n";
    const std::string otherSite =
        "{\"success\":false,\"error\":\"Başka bir siteden gelen tarayıcı isteklerine izin verilmiyor\"}\n";
    const std::string unauthorized =
        "{\"success\":false,\"error\":\"Yetkisiz istek: Authorization başlığında geçerli bir Bearer token gerekli\"}\n";
    const std::string foreign =
        "{\"success\":false,\"error\":\"Bu kaynaktan (Origin) gelen isteklere izin verilmiyor\"}\n";
    // The rows also fix the order of the checks. A wrong Host gives 421 even without a token, a
    // foreign Origin gives 403 even with the right one, and an unknown path gives 401 before it
    // can give 404, so a caller without the token cannot learn which paths exist. /health skips
    // the token, Host and Sec-Fetch-Site checks but still refuses a foreign Origin.
    const struct {
        const char* name;
        const char* method;
        const char* path;
        const char* headers;
        const char* statusLine;
        std::string body;
        // Stands last with a default, so that a row names a host just when the Host header is what
        // it tests.
        const char* host = "127.0.0.1:3003";
    } cases[] = {
        {"health needs no token", "GET", "/health", "", "HTTP/1.1 200", "GET /health"},
        {"no token", "GET", "/echo", "", "HTTP/1.1 401", unauthorized},
        {"right token", "POST", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 200", "POST /echo"},
        {"scheme in any case", "GET", "/echo", "Authorization: bearer  s3cret \r\n", "HTTP/1.1 200", "GET /echo"},
        {"wrong token", "GET", "/echo", "Authorization: Bearer s3cres\r\n", "HTTP/1.1 401", unauthorized},
        {"token cut short", "GET", "/echo", "Authorization: Bearer s3cre\r\n", "HTTP/1.1 401", unauthorized},
        {"token with more", "GET", "/echo", "Authorization: Bearer s3cret2\r\n", "HTTP/1.1 401", unauthorized},
        {"other scheme", "GET", "/echo", "Authorization: Basic s3cret\r\n", "HTTP/1.1 401", unauthorized},
        {"unknown path, no token", "GET", "/nope", "", "HTTP/1.1 401", unauthorized},
        {"unknown path, token", "GET", "/nope", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 404",
         "404 page not found\n"},
        {"foreign origin, even with the token", "GET", "/echo",
         "Origin: http://evil.example\r\nAuthorization: Bearer s3cret\r\n", "HTTP/1.1 403", foreign},
        {"foreign origin on health", "GET", "/health", "Origin: http://pos.local.evil\r\n", "HTTP/1.1 403", foreign},
        {"origin null", "GET", "/health", "Origin: null\r\n", "HTTP/1.1 403", foreign},
        {"listed origin", "GET", "/echo", "Origin: https://kasa\r\nAuthorization: Bearer s3cret\r\n", "HTTP/1.1 200",
         "GET /echo"},
        {"listed origin without token", "GET", "/echo", "Origin: https://kasa\r\n", "HTTP/1.1 401", unauthorized},
        {"foreign preflight", "OPTIONS", "/echo",
         "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n", "HTTP/1.1 403", foreign},
        {"listed preflight needs no token", "OPTIONS", "/echo",
         "Origin: http://pos.local\r\nAccess-Control-Request-Method: POST\r\n", "HTTP/1.1 204", ""},
        // A page that rebinds its own name to 127.0.0.1 still sends that name.
        {"rebound name", "GET", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 421", misdirected,
         "evil.example:3003"},
        {"rebound name, no port", "GET", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 421", misdirected,
         "evil.example"},
        {"loopback name's lookalike", "GET", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 421", misdirected,
         "localhost.evil.example:3003"},
        {"rebound name on health", "GET", "/health", "", "HTTP/1.1 200", "GET /health", "evil.example"},
        {"localhost, any port", "GET", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 200", "GET /echo",
         "LocalHost:8080"},
        {"loopback v6", "GET", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 200", "GET /echo", "[::1]:3003"},
        {"other loopback v4", "GET", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 200", "GET /echo",
         "127.0.0.2"},
        {"allowed name", "GET", "/echo", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 200", "GET /echo",
         "KASA.magaza.lan:3003"},
        {"misdirected comes before the token", "GET", "/echo", "", "HTTP/1.1 421", misdirected, "10.0.0.7:3003"},
        // An image or a link on another site sends no Origin, but the browser
        // says where it comes from.
        {"cross-site without origin", "GET", "/echo", "Sec-Fetch-Site: cross-site\r\nAuthorization: Bearer s3cret\r\n",
         "HTTP/1.1 403", otherSite},
        {"same-site without origin", "GET", "/echo", "Sec-Fetch-Site: same-site\r\nAuthorization: Bearer s3cret\r\n",
         "HTTP/1.1 403", otherSite},
        {"cross-site from a listed origin", "POST", "/echo",
         "Sec-Fetch-Site: cross-site\r\nOrigin: https://kasa\r\nAuthorization: Bearer s3cret\r\n", "HTTP/1.1 200",
         "POST /echo"},
        {"same-origin", "GET", "/echo", "Sec-Fetch-Site: same-origin\r\nAuthorization: Bearer s3cret\r\n",
         "HTTP/1.1 200", "GET /echo"},
        {"typed by the user", "GET", "/echo", "Sec-Fetch-Site: none\r\nAuthorization: Bearer s3cret\r\n",
         "HTTP/1.1 200", "GET /echo"},
        {"cross-site on health", "GET", "/health", "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 200", "GET /health"},
        {"the sale result without key needs the token", "GET", "/sale/result", "", "HTTP/1.1 401", unauthorized},
    };
    for (const auto& c : cases) {
        const std::string reply = exchange(server.port(), c.method, c.path, c.headers, c.host);
        // rfind with position 0 can match at the very start alone, which makes this a prefix test.
        // The reason phrase after the status code is left open.
        EXPECT_EQ(reply.rfind(c.statusLine, 0), 0u) << c.name << "\n" << reply;
        // The body starts four bytes after the blank line is found, past its two CRLFs.
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.body) << c.name;
        // "Origin: h" matches the http and https origins but not "Origin: null". Together with a
        // status other than 403 it picks out the listed origins. The 401 for a listed origin
        // counts as well: without the Access-Control headers a browser would hide that error from
        // the page.
        const bool listed = std::string(c.headers).find("Origin: h") != std::string::npos
                            && std::string(c.statusLine) != "HTTP/1.1 403";
        EXPECT_EQ(reply.find("Access-Control-") != std::string::npos, listed) << c.name << "\n" << reply;
        // Compared as a pair of booleans, so the header is required on a 401 and forbidden on any
        // other status.
        EXPECT_EQ(hasHeader(reply, "WWW-Authenticate: Bearer"), std::string(c.statusLine) == "HTTP/1.1 401") << c.name;
    }

    // The loop above checks just that some Access-Control header is there. The exact values are
    // compared here, on one preflight from a listed origin.
    const std::string preflight = exchange(server.port(), "OPTIONS", "/echo",
                                           "Origin: http://pos.local\r\nAccess-Control-Request-Method: POST\r\n");
    for (const char* header :
         {"Access-Control-Allow-Origin: http://pos.local", "Vary: Origin", "Access-Control-Allow-Methods: GET, POST",
          "Access-Control-Allow-Headers: Authorization, Content-Type, Idempotency-Key",
          "Access-Control-Expose-Headers: Kevo-Sale-Id, Idempotent-Replayed"})
        EXPECT_TRUE(hasHeader(preflight, header)) << header << "\n" << preflight;
}

TEST(AccessControl, WithoutRulesEveryRequestIsServed)
{
    // Empty rules mean that no token is asked for. An empty origin list still lists nobody, so the
    // second request is refused with 403 for the Origin it carries.
    RunningServer server({{"/echo", {echo}}}, {}, makeRequestPolicy({}));
    EXPECT_EQ(exchange(server.port(), "GET", "/echo", "").rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(exchange(server.port(), "GET", "/echo", "Origin: http://pos.local\r\n").rfind("HTTP/1.1 403", 0), 0u);
}

// The token file keeps a secret: the service will not start on one that is
// missing, empty, not a plain file, or open to group or others.
TEST(AccessControl, LoadsRulesFromTheEnvironment)
{
    // Has to come before the case table, whose files are created under relative names.
    vimratest::TempWorkDir dir;
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // mode changes; this is how even the 0400 file gets its content. The explicit chmod sets the
    // exact bits, which creating the file would not do because the umask takes some away.
    const auto tokenFile = [](const char* name, const char* text, mode_t mode) {
        std::ofstream(name) << text;
        ::chmod(name, mode);
        return std::string(name);
    };
    // A plain open for reading blocks on a FIFO until a writer comes. A loader that opened the
    // file before looking at its type would hang in this case instead of failing it.
    const auto fifo = [](const char* name) {
        ::mkfifo(name, 0600);
        return std::string(name);
    };
    // The files are created while this table is being initialised, so all of them exist before the
    // loop starts. "good" is used once more at the end of the test. The accepted rows show that
    // white space around the token is cut off, and the blank row that nothing but white space
    // counts as empty.
    const struct {
        std::string file;
        const char* error;  // empty: accepted
        const char* token;
    } cases[] = {
        {tokenFile("good", "  s3cret\n", 0600), "", "s3cret"},
        {tokenFile("owner-only-read", "abc", 0400), "", "abc"},
        {"missing", "No such file", ""},
        {tokenFile("blank", " \n\t\n", 0600), "token dosyası boş", ""},
        {tokenFile("group", "s3cret", 0640), "group or others have access to it", ""},
        {tokenFile("others", "s3cret", 0604), "group or others have access to it", ""},
        {tokenFile("group-writable", "s3cret", 0620), "group or others have access to it", ""},
        {tokenFile("others-writable", "s3cret", 0602), "group or others have access to it", ""},
        {".", "not a regular file", ""},
        {fifo("pipe"), "not a regular file", ""},
    };
    ::setenv(kAllowedOriginsVariable, " http://a ,,https://b:8080,", 1);
    ::setenv(kAllowedHostsVariable, "kasa.lan, 192.168.1.5", 1);
    for (const auto& c : cases) {
        ::setenv(kTokenFileVariable, c.file.c_str(), 1);
        const auto rules = loadAccessRules();
        // An empty string has its terminator as first character, which reads as false and selects
        // the accepted branch.
        if (*c.error) {
            ASSERT_TRUE(rules.error) << c.file;
            EXPECT_NE(rules.error->text.find(c.error), std::string::npos) << rules.error->text;
            // The message has to name the variable too, so that whoever reads it knows which
            // setting to correct.
            EXPECT_NE(rules.error->text.find(kTokenFileVariable), std::string::npos) << rules.error->text;
        } else {
            // The streamed text is evaluated when the check fails, and then there is an error to
            // read it from.
            EXPECT_FALSE(rules.error) << rules.error->text;
            EXPECT_EQ(rules.value.token, c.token);
            EXPECT_EQ(rules.value.allowedOrigins, (std::vector<std::string>{"http://a", "https://b:8080"}));
            EXPECT_EQ(rules.value.allowedHosts, (std::vector<std::string>{"kasa.lan", "192.168.1.5"}));
        }
    }
    // Another user could have written it (or changed it since): only a
    // file of the service's own user, or of root, holds its token.
    if (::geteuid() == 0) {
        // Giving a file away takes root, hence the condition. Mode 0600 passes the permission
        // check, so the owner is the one thing left to object to.
        const std::string foreign = tokenFile("foreign", "s3cret", 0600);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ::setenv(kTokenFileVariable, foreign.c_str(), 1);
        const auto rules = loadAccessRules();
        ASSERT_TRUE(rules.error);
        EXPECT_NE(rules.error->text.find("owned by another user"), std::string::npos) << rules.error->text;
    }
    ::unsetenv(kTokenFileVariable);
    ::unsetenv(kAllowedOriginsVariable);
    ::unsetenv(kAllowedHostsVariable);

    // Under systemd the unit's credential holds the token when no file is
    // named; its group bits are systemd's access list, not a leak.
    ASSERT_EQ(::mkdir("credentials", 0700), 0);
    // Group read access is what refuses the "group" file in the table above. Here the same bit has
    // to be accepted.
    tokenFile("credentials/kevo-servis-token", "from-systemd\n", 0440);
    ::setenv("CREDENTIALS_DIRECTORY", "credentials", 1);
    EXPECT_EQ(loadAccessRules().value.token, "from-systemd");
    ::setenv(kTokenFileVariable, "good", 1);  // a file named comes first
    // "good" was written by the case table. CREDENTIALS_DIRECTORY is still set at this point, so
    // the result shows which of the two sources wins.
    EXPECT_EQ(loadAccessRules().value.token, "s3cret");
    ::unsetenv(kTokenFileVariable);
    ::unsetenv("CREDENTIALS_DIRECTORY");

    // Naming no token file at all is a valid setup that leaves the token empty, unlike naming one
    // that does not exist.
    const auto none = loadAccessRules();
    EXPECT_FALSE(none.error);
    EXPECT_EQ(none.value.token, "");
    EXPECT_TRUE(none.value.allowedOrigins.empty());
}

TEST(AccessControl, OnlyLoopbackHostsCountAsPrivate)
{
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"", "0.0.0.0", "::", "192.168.1.5", "::ffff:10.0.0.1", "localhost"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
}

}  // namespace
}  // namespace kevo
