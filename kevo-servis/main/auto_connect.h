// Start-up's reconnect to the device remembered in the configuration file.
#pragma once

#include "layer.h"

namespace kevo {

class DeviceManager;

// Reconnects to the device remembered in the configuration file, if any.
// Failures are logged only: the service then serves without a device.
void tryAutoConnect(DeviceManager& manager);

}  // namespace kevo
