/*
 * Turns the caSetIsTestSet answer into one log line for a test build and stays silent otherwise.
 */
#include "ExtDevice/gmp3_util/ca_set.h"

#include "base/frame.h"

namespace vimraext {

void logTestCaSetNotice()
{
    if (caSetIsTestSet()) {
        logLine(QStringLiteral("Built with the generated test CA set: only test certificates are accepted, "
                               "not for production use"));
    }
}

}  // namespace vimraext
