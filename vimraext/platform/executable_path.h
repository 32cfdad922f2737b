// The one operating-system query the library needs: where its host program lives.
#pragma once

#include <QString>

namespace vimraext {

// Absolute path of the running program's executable file, or empty when the
// system cannot tell.
QString executablePath();

}  // namespace vimraext
