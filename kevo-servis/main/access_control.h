// Who may use the API: a bearer token for every route but "/health", and
// browsers only from the origins the shop lists, so a web page open on the
// POS cannot drive the till. Checked once for every request, before routing.
#pragma once

#include "http_server.h"
#include "vimra/manager/sale_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace kevo {

constexpr const char* kTokenFileVariable = "KEVO_SERVIS_TOKEN_FILE";
constexpr const char* kAllowedOriginsVariable = "KEVO_SERVIS_ALLOWED_ORIGINS";

struct AccessRules {
    std::string token;                        // empty: no token is asked for
    std::vector<std::string> allowedOrigins;  // exact "Origin" values
};

// The rules the environment sets. An error, and no rules, when a token file
// is named but cannot be read, holds only white space, or may be read by
// group or others.
Result<AccessRules> loadAccessRules();

// "a, b,,c" as {"a", "b", "c"}.
std::vector<std::string> parseOriginList(std::string_view text);

// A request carrying an unlisted Origin: 403. A listed origin's preflight:
// 204 with the CORS headers. A missing or wrong bearer token where one is
// asked for: 401. Replies to a listed origin carry its CORS headers.
Admission admitRequest(const AccessRules& rules, const HttpRequest& request);

// admitRequest with these rules, and the 503 envelopes of a full lane and
// of a device request refused at shutdown.
RequestPolicy makeRequestPolicy(AccessRules rules);

}  // namespace kevo
