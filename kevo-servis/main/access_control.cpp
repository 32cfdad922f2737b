#include "access_control.h"

#include "json_reply.h"
#include "platform/files.h"
#include "replies.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cstdlib>

namespace kevo {
namespace {

constexpr const char* kHealthPath = "/health";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Takes as long for every token of the same length, so the time of a refusal
// tells nothing about how much of a guess was right.
bool sameSecret(std::string_view expected, std::string_view presented)
{
    if (expected.size() != presented.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ presented[i]);
    return difference == 0;
}

bool presentsToken(const HttpRequest& request, std::string_view token)
{
    const auto authorization = request.header("Authorization");
    if (!authorization)
        return false;
    const std::string_view value = trimmed(*authorization);
    constexpr std::string_view scheme = "Bearer ";
    if (value.size() <= scheme.size() || !boost::beast::iequals(value.substr(0, scheme.size()), scheme))
        return false;
    return sameSecret(token, trimmed(value.substr(scheme.size())));
}

bool listed(const std::vector<std::string>& origins, const std::string& origin)
{
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

HttpReply preflightReply()
{
    HttpReply reply{204, "", ""};
    reply.headers = {{"Access-Control-Allow-Methods", "GET, POST"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key"},
                     {"Access-Control-Max-Age", "600"}};
    return reply;
}

HttpReply unauthorizedReply()
{
    HttpReply reply = failureReply(401, "Yetkisiz istek: Authorization başlığında geçerli bir Bearer token gerekli");
    reply.headers.push_back({"WWW-Authenticate", "Bearer"});
    return reply;
}

}  // namespace

Result<AccessRules> loadAccessRules()
{
    Result<AccessRules> result;
    if (const char* origins = std::getenv(kAllowedOriginsVariable))
        result.value.allowedOrigins = parseOriginList(origins);
    const char* tokenFile = std::getenv(kTokenFileVariable);
    if (!tokenFile || !*tokenFile)
        return result;
    std::string contents;
    if (auto error = platform::readOwnerOnlyFile(tokenFile, contents)) {
        result.error = "token dosyası kullanılamıyor (" + std::string(kTokenFileVariable) + "): " + *error
                       + "; dosya yalnızca sahibince okunabilmeli (chmod 600)";
        return result;
    }
    result.value.token = std::string(trimmed(contents));
    if (result.value.token.empty())
        result.error = "token dosyası boş (" + std::string(kTokenFileVariable) + "): " + tokenFile;
    return result;
}

std::vector<std::string> parseOriginList(std::string_view text)
{
    std::vector<std::string> origins;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view origin = trimmed(text.substr(0, comma));
        if (!origin.empty())
            origins.emplace_back(origin);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return origins;
}

Admission admitRequest(const AccessRules& rules, const HttpRequest& request)
{
    Admission admission;
    if (const auto origin = request.header("Origin")) {
        if (!listed(rules.allowedOrigins, *origin)) {
            admission.answer = failureReply(403, "Bu kaynaktan (Origin) gelen isteklere izin verilmiyor");
            return admission;
        }
        admission.replyHeaders = {{"Access-Control-Allow-Origin", *origin}, {"Vary", "Origin"}};
        // A browser asks before it sends a token, so the preflight needs none.
        if (request.method == "OPTIONS" && request.header("Access-Control-Request-Method")) {
            admission.answer = preflightReply();
            return admission;
        }
    }
    if (!rules.token.empty() && request.path != kHealthPath && !presentsToken(request, rules.token))
        admission.answer = unauthorizedReply();
    return admission;
}

RequestPolicy makeRequestPolicy(AccessRules rules)
{
    RequestPolicy policy;
    policy.admit = [rules = std::move(rules)](const HttpRequest& request) { return admitRequest(rules, request); };
    policy.busy = [] { return failureReply(503, "Servis şu anda çok yoğun, lütfen biraz sonra tekrar deneyin"); };
    policy.shuttingDown = shuttingDownReply;
    return policy;
}

}  // namespace kevo
