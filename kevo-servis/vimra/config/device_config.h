// The remembered device: one small JSON file in the working directory, read
// at start so the service reconnects by itself, written after every
// successful connect request.
#pragma once

#include "vimra/config/layer.h"

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kevo {

constexpr const char* kDeviceConfigFile = "device_config.json";
constexpr int32_t kDefaultDevicePort = 59000;

// JSON keys "serial_no", "port", "ip"; "ip" is left out of the file when
// empty.
struct DeviceConfig {
    std::string SerialNo;
    int32_t Port = 0;
    std::string IP;
};

// No file: no configuration and no error. A file that cannot be read or is
// not a JSON object of these keys is an error. Keys match without regard to
// letter case, other keys are ignored; port 0 or missing becomes 59000, an
// empty or missing address "0.0.0.0". A file whose serial number is empty is
// still returned.
Result<std::optional<DeviceConfig>> LoadDeviceConfig(const std::string& path = kDeviceConfigFile);

// Writes the configuration to a temporary file of its own (path + ".tmp."
// and a unique suffix, mode 0640 narrowed by the umask), flushed to the
// disk, then renames it over path, so a crash never leaves a half-written
// file. Concurrent saves run one at a time; the last one's file stays. Port
// 0 becomes 59000 in cfg. On failure the old file is unchanged and the
// temporary file removed.
Error SaveDeviceConfig(DeviceConfig& cfg, const std::string& path = kDeviceConfigFile);

// The file's bytes: keys in order, two-space indent, '<', '>', '&' escaped as
// \u003c, \u003e, \u0026, no line feed after the closing brace.
std::string encodeDeviceConfig(const DeviceConfig& cfg);

}  // namespace kevo
