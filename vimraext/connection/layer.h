// Included by every header of this folder. Only this layer and the targets
// that link it define VIMRAEXT_LAYER_CONNECTION, so code of a lower layer that
// includes a header of this folder fails to build.
#pragma once

#ifndef VIMRAEXT_LAYER_CONNECTION
#error "connection/ is a higher layer than the code including this header"
#endif
