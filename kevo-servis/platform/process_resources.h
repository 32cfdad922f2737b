// What the running process holds of the machine, for the operators' metrics.
#pragma once

#include <cstdint>
#include <optional>

namespace kevo::platform {

struct ProcessResources {
    std::uint64_t residentBytes = 0;  // memory in RAM
    std::uint64_t openFiles = 0;      // open file descriptors, sockets included
};

// None when the system does not tell.
std::optional<ProcessResources> processResources();

}  // namespace kevo::platform
