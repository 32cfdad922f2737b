#include "platform/memory.h"

#include <malloc.h>

namespace kevo::platform {

void returnLargeBlocksWhenFreed()
{
    // A fixed threshold also turns off its dynamic adjustment.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace kevo::platform
