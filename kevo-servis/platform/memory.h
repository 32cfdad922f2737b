// How the C library hands out memory.
#pragma once

namespace kevo::platform {

// Blocks of 128 KiB and more (a request body, its JSON) come straight from
// the system and go back to it when freed. The C library would otherwise
// raise that bound after the first large free and keep such blocks in the
// heap of whichever thread freed them, so a few large requests on different
// threads would leave their peak memory held for good.
void returnLargeBlocksWhenFreed();

}  // namespace kevo::platform
