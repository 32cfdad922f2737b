#include "connection/device_link.h"

#include "base/frame.h"
#include "base/state.h"
#include "connection/connection_helper.h"

namespace vimraext {

bool send_to_device(DeviceSocket* connection, const QByteArray& message)
{
    TraceScope trace("send_to_device");
    ConnectionHelper* worker = state().worker;
    return worker && worker->send(connection, message);
}

bool get_from_device(DeviceSocket* connection, uint32_t timeoutMs, QByteArray* out)
{
    TraceScope trace("get_from_device");
    ConnectionHelper* worker = state().worker;
    return worker && worker->receive(connection, timeoutMs, out);
}

bool send_and_receive(DeviceSocket* connection, uint32_t timeoutMs, const QByteArray& request, QByteArray* out)
{
    TraceScope trace("send_and_receive");
    ConnectionHelper* worker = state().worker;
    if (!worker)
        return false;
    // Armed before the request leaves: on loopback the answer can be back
    // before this thread would otherwise have started to wait.
    worker->expectAnswer(connection);
    if (!send_to_device(connection, request)) {
        worker->forgetAnswer();
        return false;
    }
    return get_from_device(connection, timeoutMs, out);
}

}  // namespace vimraext
