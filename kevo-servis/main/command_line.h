// The service's command line: --help with its endpoints, settings and files,
// --version, and the refusal of any other argument.
#pragma once

#include "layer.h"

#include <optional>
#include <ostream>

namespace kevo {

// The service's command line: --help and --version print and end the program,
// any other argument is refused. The exit status when the program should end
// now; none when the service should run.
std::optional<int> handleCommandLine(int argc, const char* const argv[], std::ostream& out, std::ostream& err);

}  // namespace kevo
