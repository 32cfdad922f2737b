#include "fiscal/fiscal_common.h"

#include "base/frame.h"
#include "base/state.h"
#include "connection/protected_send.h"

namespace vimraext {

namespace {

QIODevice* activeConnection()
{
    LibraryState& library = state();
    return library.connections.of(library.devices.activeSerial());
}

}  // namespace

EcrModel modelOfSerial(const QByteArray& serialNumber)
{
    if (serialNumber.startsWith("KQ"))
        return EcrModel::T410;
    if (serialNumber.startsWith("ZW"))
        return EcrModel::T870;
    if (serialNumber.startsWith("VIMRA"))
        return EcrModel::T410;
    if (serialNumber.startsWith("X4"))
        return EcrModel::T870;
    return EcrModel::Other;
}

EcrModel activeModel()
{
    const PairingRecord* record = activeRecord();
    return record ? modelOfSerial(record->serialNumber) : EcrModel::Other;
}

int32_t knownDeviceCheck(bool needsConnection)
{
    setDetailCode(0);
    LibraryState& library = state();
    const PairingRecord* record = activeRecord();
    if (!library.application || !record || record->serialNumber.isEmpty())
        return VIMRAEXT_NOT_READY;
    if (needsConnection && !library.connections.has(library.devices.activeSerial()))
        return refuse(VIMRAEXT_COMM_FAILURE, VIMRAEXT_DETAIL_NO_CONNECTION);
    return VIMRAEXT_OK;
}

int32_t refuse(int32_t result, int32_t detail)
{
    setDetailCode(detail);
    return result;
}

int32_t exchange(uint32_t timeoutMs, const Request& request, QByteArray* answer)
{
    return send_and_receive_encrypted(timeoutMs, activeConnection(), request.bytes(), answer);
}

int32_t sendWithoutAnswer(const Request& request)
{
    return send_encrypted(activeConnection(), request.bytes());
}

int32_t readAccepted(AnswerReader& in)
{
    bool accepted = false;
    if (!in.read(&accepted))
        return VIMRAEXT_BAD_ANSWER;
    return accepted ? VIMRAEXT_OK : VIMRAEXT_REFUSED;
}

int32_t decodeAccepted(const QByteArray& body)
{
    AnswerReader in(body);
    return readAccepted(in);
}

int32_t exchangeAccepted(uint32_t timeoutMs, const Request& request)
{
    QByteArray answer;
    if (const int32_t sent = exchange(timeoutMs, request, &answer))
        return sent;
    return decodeAccepted(answer);
}

}  // namespace vimraext
