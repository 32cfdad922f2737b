#pragma once

#include "http_server.h"

namespace kevo {

class DeviceManager;

// The API's routes over one device manager, which must outlive the server:
// "/health", the API description and the device and sale endpoints.
RouteTable makeRoutes(DeviceManager& manager);

} // namespace kevo
