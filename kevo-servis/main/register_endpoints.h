// The register's end of day and documents over the API: X and Z reports,
// report texts, electronic-journal copies, free-text slips, what the register
// says about itself, cashier name and logout.
#pragma once

#include "layer.h"

#include "http_server.h"
#include "payment_endpoints.h"

namespace kevo {

class DeviceManager;

// The reply a Z report left unfinished by a stopped service gets when its
// key is asked again.
HttpReply interruptedZReportReply();

// The routes under "/api/v1/reports", "/api/v1/receipts/copy",
// "/api/v1/print/slip" and the device's info, logout and cashier routes. The
// Z reports are journalled in the payment journal's file.
RouteTable registerRoutes(DeviceManager& manager, PaymentServices services);

}  // namespace kevo
