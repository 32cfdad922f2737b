// Where the service listens: the KEVO_SERVIS_ADDR setting, its forms, and
// whether an address is reachable only from this machine.
#pragma once

#include "layer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kevo {

// Only this machine: the POS runs beside the service.
constexpr const char* kDefaultListenAddress = "127.0.0.1:3003";
constexpr const char* kListenAddressVariable = "KEVO_SERVIS_ADDR";

struct ListenAddress {
    std::string host;  // empty: all interfaces
    std::uint16_t port = 0;
};

// "host:port", ":port" or "[v6-host]:port"; nothing for any other text.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

// Whether only this machine can reach the host: a loopback address. An empty
// host (all interfaces) or any other address is reachable from outside.
bool isLoopbackHost(const std::string& host);

// The environment's KEVO_SERVIS_ADDR when set and not empty, else the default.
std::string configuredListenAddress();

}  // namespace kevo
