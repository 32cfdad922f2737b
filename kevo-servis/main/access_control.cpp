/*
 * Decides whether a request may go on to its route, and builds the refusal when it may not.
 * loadAccessRules() gathers the rules from environment variables and a token file,
 * makeRequestPolicy() moves them into the admit callback, and admitRequest() checks requests
 * against that unchanging copy. The checks run from Host through Origin to the bearer token, and
 * the first one to fail sets the answer. An Admission left without an answer lets the request
 * through.
 */
#include "access_control.h"

#include "json_reply.h"
#include "listen_address.h"
#include "platform/files.h"
#include "replies.h"

#include <boost/beast/core/string.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace kevo {
namespace {

constexpr const char* kHealthPath = "/health";

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has no first character to keep; going on with npos would make substr throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // For " abc\n" first is 1 and last is 3, so three characters are kept.
    return text.substr(first, last - first + 1);
}

using TokenDigest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

TokenDigest tokenDigest(std::string_view token)
{
    TokenDigest digest{};
    EVP_Digest(token.data(), token.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

// Fixed-size digests compared in constant time: the time of a refusal tells
// nothing about the token's length or how much of a guess was right.
bool sameSecret(std::string_view expected, std::string_view presented)
{
    const TokenDigest a = tokenDigest(expected);
    const TokenDigest b = tokenDigest(presented);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool presentsToken(const HttpRequest& request, std::string_view token)
{
    const auto authorization = request.header("Authorization");
    if (!authorization)
        return false;
    const std::string_view value = trimmed(*authorization);
    constexpr std::string_view scheme = "Bearer ";
    // The scheme is 7 characters with its space, and value is already trimmed, so a lone "Bearer"
    // (6) is refused here. The scheme's case does not matter: "bearer abc" is accepted as well.
    if (value.size() <= scheme.size() || !boost::beast::iequals(value.substr(0, scheme.size()), scheme))
        return false;
    // Trimming again allows extra spaces after the scheme. The expected token was trimmed when it
    // was loaded, so both sides are compared without outer white space.
    return sameSecret(token, trimmed(value.substr(scheme.size())));
}

// The host of a Host header value without its port: "[::1]:3003" is "::1",
// "localhost:3003" is "localhost".
std::string_view hostWithoutPort(std::string_view value)
{
    if (!value.empty() && value.front() == '[') {
        // In "[::1]:3003" the bracket closes at index 4, so three characters from index 1 are the
        // address. A value without the closing bracket is returned whole.
        const auto close = value.find(']');
        return close == std::string_view::npos ? value : value.substr(1, close - 1);
    }
    // Without a colon find() gives npos, and substr then keeps the whole value.
    return value.substr(0, value.find(':'));
}

bool addressedHere(const AccessRules& rules, const HttpRequest& request)
{
    const auto host = request.header("Host");
    // HTTP/1.0 may leave it out; it then names no other site either.
    if (!host)
        return true;
    const std::string_view name = hostWithoutPort(trimmed(*host));
    if (boost::beast::iequals(name, "localhost") || isLoopbackHost(std::string(name)))
        return true;
    return std::any_of(rules.allowedHosts.begin(), rules.allowedHosts.end(),
                       [name](const std::string& allowed) { return boost::beast::iequals(name, allowed); });
}

// A browser says where a request comes from; a page of another site may
// still send requests without an Origin (an image, a link).
bool fromAnotherSite(const HttpRequest& request)
{
    const auto site = request.header("Sec-Fetch-Site");
    // A request without the header passes, since clients other than browsers do not send it.
    // "same-site" is refused too because it covers sibling subdomains, which are other origins;
    // "same-origin" and "none" pass.
    return site
           && (boost::beast::iequals(trimmed(*site), "cross-site")
               || boost::beast::iequals(trimmed(*site), "same-site"));
}

bool listed(const std::vector<std::string>& origins, const std::string& origin)
{
    // Compared exactly, unlike host names: an entry with a trailing slash or other letter case
    // does not match the browser's value.
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

HttpReply preflightReply()
{
    HttpReply reply{204, "", ""};
    // Browsers hold a page to these lists, so a route that needs another method or request header
    // from a page needs it added here. The answer may be reused for 600 seconds. The allowed
    // origin itself is not set here but in admitRequest().
    reply.headers = {{"Access-Control-Allow-Methods", "GET, POST"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key"},
                     {"Access-Control-Max-Age", "600"}};
    return reply;
}

HttpReply unauthorizedReply()
{
    HttpReply reply = failure(401, "Yetkisiz istek: Authorization başlığında geçerli bir Bearer token gerekli");
    reply.headers.push_back({"WWW-Authenticate", "Bearer"});
    return reply;
}

// The token systemd hands over as the unit's credential (LoadCredential=),
// when there is one.
std::optional<std::string> tokenCredential()
{
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    if (!directory || !*directory)
        return std::nullopt;
    std::string path = std::string(directory) + "/" + kTokenCredential;
    std::error_code ec;
    // With the error_code overload a failed lookup counts as no credential instead of throwing.
    if (!std::filesystem::exists(path, ec))
        return std::nullopt;
    return path;
}

}  // namespace

Result<AccessRules> loadAccessRules()
{
    Result<AccessRules> result;
    if (const char* origins = std::getenv(kAllowedOriginsVariable))
        result.value.allowedOrigins = parseCommaList(origins);
    if (const char* hosts = std::getenv(kAllowedHostsVariable))
        result.value.allowedHosts = parseCommaList(hosts);
    std::string contents;
    const char* tokenFile = std::getenv(kTokenFileVariable);
    std::optional<std::string> error;
    // A named file wins over the systemd credential, and a variable set to nothing counts as
    // unset. With neither source the token stays empty, and admitRequest() then asks for none.
    if (tokenFile && *tokenFile) {
        error = platform::readOwnerOnlyFile(tokenFile, contents);
    } else if (const auto credential = tokenCredential()) {
        tokenFile = credential->c_str();
        error = platform::readCredentialFile(*credential, contents);
    } else {
        return result;
    }
    if (error) {
        result.error =
            Failure{ErrorKind::Settings,
                    "token dosyası kullanılamıyor (" + std::string(kTokenFileVariable) + "): " + *error
                        + "; dosya servisin kullanıcısına ait olmalı ve yalnızca onca okunabilmeli (chmod 600)"};
        return result;
    }
    // A token file often ends in a newline; kept, it would make the token differ from what
    // presentsToken() takes out of the header.
    result.value.token = std::string(trimmed(contents));
    if (result.value.token.empty())
        result.error =
            Failure{ErrorKind::Settings, "token dosyası boş (" + std::string(kTokenFileVariable) + "): " + tokenFile};
    return result;
}

std::vector<std::string> parseCommaList(std::string_view text)
{
    std::vector<std::string> items;
    // Each pass cuts off the text up to the next comma; after the last item the rest becomes empty
    // and ends the loop. A trailing comma adds nothing, as blank items are skipped.
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = trimmed(text.substr(0, comma));
        if (!item.empty())
            items.emplace_back(item);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return items;
}

Admission admitRequest(const AccessRules& rules, const HttpRequest& request)
{
    Admission admission;
    // "/health" is exempt from the Host, Sec-Fetch-Site and token checks, but an unlisted Origin
    // is refused there too.
    const bool health = request.path == kHealthPath;
    if (!health && !addressedHere(rules, request)) {
        admission.answer = failure(421, "Bu sunucu adına (Host) gelen isteklere izin verilmiyor");
        return admission;
    }
    const auto origin = request.header("Origin");
    if (origin) {
        // This refusal leaves without the CORS headers, so the browser keeps its content from the
        // page.
        if (!listed(rules.allowedOrigins, *origin)) {
            admission.answer = failure(403, "Bu kaynaktan (Origin) gelen isteklere izin verilmiyor");
            return admission;
        }
        // Set before the token check, so that a listed page can read a 401 as well. "Vary" keeps a
        // cache from handing one origin's reply to another.
        admission.replyHeaders = {{"Access-Control-Allow-Origin", *origin},
                                  {"Access-Control-Expose-Headers", "Kevo-Sale-Id, Idempotent-Replayed"},
                                  {"Vary", "Origin"}};
        // A browser asks before it sends a token, so the preflight needs none.
        if (request.method == "OPTIONS" && request.header("Access-Control-Request-Method")) {
            admission.answer = preflightReply();
            return admission;
        }
    } else if (!health && fromAnotherSite(request)) {
        admission.answer = failure(403, "Başka bir siteden gelen tarayıcı isteklerine izin verilmiyor");
        return admission;
    }
    // Comes last, so a request refused for its Host or origin learns nothing about its token.
    if (!rules.token.empty() && !health && !presentsToken(request, rules.token))
        admission.answer = unauthorizedReply();
    return admission;
}

RequestPolicy makeRequestPolicy(AccessRules rules)
{
    RequestPolicy policy;
    // The callback owns the rules, so it does not depend on the caller's object staying alive.
    policy.admit = [rules = std::move(rules)](const HttpRequest& request) { return admitRequest(rules, request); };
    policy.busy = [] {
        return failure({ErrorKind::Unavailable, "Servis şu anda çok yoğun, lütfen biraz sonra tekrar deneyin"});
    };
    policy.shuttingDown = shuttingDownReply;
    // A fault of the service's own: nothing says the device did not act.
    policy.failed = [] { return failure(500, "Beklenmeyen iç hata: işlemin sonucu doğrulanamadı"); };
    return policy;
}

}  // namespace kevo
