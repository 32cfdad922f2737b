// Payment applications and application messages: a message the library sends
// is accepted and answered by the application with a message of type 2.
#include "sale_register.h"

namespace sim {

namespace {

constexpr qint32 kActiveCollectionApplications = 3;
constexpr int32_t kApplicationReplyType = 2;

void handleOpenApplication(Command& command)
{
    command.reg().event(QString("application %1").arg(command.code()));
    command.out() << true;
}

void handleActiveCollectionApplications(Command& command)
{
    command.out() << true << kActiveCollectionApplications;
}

void handleApplicationMessage(Command& command)
{
    qint32 type = 0;
    QByteArray content;
    command.in() >> type >> content;
    const bool accepted = command.in().status() == QDataStream::Ok;
    command.out() << accepted;
    if (accepted) {
        RegisterModel& reg = command.reg();
        reg.after(0, [&reg, content]() { reg.sendApplicationMessage(kApplicationReplyType, "ACK " + content); });
    }
}

const CommandEntry kApplicationCommands[] = {
    {38, handleOpenApplication},     {39, handleOpenApplication},
    {40, handleOpenApplication},     {41, handleActiveCollectionApplications},
    {525, handleApplicationMessage},
};
const CommandTableRegistration registerApplicationCommands(kApplicationCommands);

}  // namespace

}  // namespace sim
