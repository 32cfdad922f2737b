// Who may use the API: a bearer token for every route but "/health", only
// requests addressed to this machine by a name the shop knows (a web page
// cannot rebind its own name to 127.0.0.1 and read the API), and browsers
// only from the origins the shop lists, so a web page open on the POS cannot
// drive the till. Checked once for every request, when its header is
// complete, before routing.
#pragma once

#include "layer.h"

#include "http_server.h"
#include "vimra/manager/sale_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace kevo {

constexpr const char* kTokenFileVariable = "KEVO_SERVIS_TOKEN_FILE";
constexpr const char* kAllowedOriginsVariable = "KEVO_SERVIS_ALLOWED_ORIGINS";
constexpr const char* kAllowedHostsVariable = "KEVO_SERVIS_ALLOWED_HOSTS";
// The name of the token among a systemd unit's credentials; read when no
// token file is named.
constexpr const char* kTokenCredential = "kevo-servis-token";

struct AccessRules {
    std::string token;                        // empty: no token is asked for
    std::vector<std::string> allowedOrigins;  // exact "Origin" values
    // Host names (beside loopback addresses and "localhost") a request may
    // be addressed to, without their port; compared without regard to case.
    std::vector<std::string> allowedHosts{};
};

// The rules the environment sets; the token from the file named, else from
// the unit's credential when systemd passed one. An error, and no rules, when
// a token file is named but cannot be read, is not a regular file owned by this user (or
// root), may be read or written by group or others, or holds only white
// space.
Result<AccessRules> loadAccessRules();

// "a, b,,c" as {"a", "b", "c"}.
std::vector<std::string> parseCommaList(std::string_view text);

// In this order: a Host that names neither a loopback address, "localhost"
// nor an allowed host: 421 (not for "/health"). An unlisted Origin: 403. A
// browser's cross-site or same-site request (Sec-Fetch-Site) without a listed
// Origin: 403 (not for "/health"). A listed origin's preflight: 204 with the
// CORS headers. A missing or wrong bearer token where one is asked for: 401.
// Replies to a listed origin carry its CORS headers.
Admission admitRequest(const AccessRules& rules, const HttpRequest& request);

// admitRequest with these rules, and the 503 envelopes of a full lane and
// of a device request refused at shutdown.
RequestPolicy makeRequestPolicy(AccessRules rules);

}  // namespace kevo
