// The state query (command code 0): the answer is the register's state report.
#include "register_model.h"

namespace sim {

namespace {

void handleStateQuery(Command& command)
{
    writeStateReport(command.out(), command.reg().screen());
}

const CommandEntry kCoreCommands[] = {
    {0, handleStateQuery},
};
const CommandTableRegistration registerCoreCommands(kCoreCommands);

}  // namespace

}  // namespace sim
