/* Compiles the public header as C: its layout checks of every record then run
 * under the C compiler as well, and a C host can include it. */
#include "vimraext.h"
