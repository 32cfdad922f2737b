// The route table: which handler answers each path of the API, and on which
// lane it runs.
#pragma once

#include "layer.h"

#include "http_server.h"
#include "payment_endpoints.h"

namespace kevo {

class DeviceManager;

// The API's routes over one device manager and the payment services, which
// must outlive the server: "/health", the API description, the device and
// sale endpoints, the sale result, the register's reports and documents, and
// the metrics.
RouteTable makeRoutes(DeviceManager& manager, PaymentServices payments);

}  // namespace kevo
