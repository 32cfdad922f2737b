#include "platform/process_resources.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>

namespace kevo::platform {

std::optional<ProcessResources> processResources()
{
    // The second field of statm is the resident set, in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return std::nullopt;
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return std::nullopt;
    std::uint64_t entries = 0;
    while (const dirent* entry = readdir(descriptors))
        if (entry->d_name[0] != '.')
            ++entries;
    closedir(descriptors);
    ProcessResources resources;
    resources.residentBytes = residentPages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // The directory being read is one of them.
    resources.openFiles = entries > 0 ? entries - 1 : 0;
    return resources;
}

}  // namespace kevo::platform
