// Included by every header of this folder. Only this layer and the targets
// that link it define KEVO_LAYER_CONFIG, so code of a lower layer that
// includes a header of this folder fails to build.
#pragma once

#ifndef KEVO_LAYER_CONFIG
#error "vimra/config/ is a higher layer than the code including this header"
#endif
