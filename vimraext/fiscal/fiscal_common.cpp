/*
 * Provides the common path of the fiscal commands: send a request, stop at a transport failure,
 * then decode the leading flag of the answer. Results are plain codes with 0 for success, which
 * lets callers pass on any nonzero value at once. The model lookup beside it works on the serial
 * number's prefix alone.
 */
#include "fiscal/fiscal_common.h"

#include "base/frame.h"
#include "connection/protected_send.h"

namespace vimraext {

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
    // The prefixes are matched with regard to case, so "kq" or an empty serial ends up here.
    return EcrModel::Other;
}

EcrModel modelOf(const ExportDevice& device)
{
    return modelOfSerial(device.pairedSerial);
}

int32_t refuse(int32_t result, int32_t detail)
{
    setDetailCode(detail);
    return result;
}

int32_t exchange(const ExportDevice& device, uint32_t timeoutMs, const Request& request, QByteArray* answer)
{
    return send_and_receive_encrypted(timeoutMs, device.connection().get(), request.bytes(), answer);
}

int32_t sendWithoutAnswer(const ExportDevice& device, const Request& request)
{
    return send_encrypted(device.connection().get(), request.bytes());
}

// Consumes the flag, so a caller can go on with the fields behind it using the same reader.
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

int32_t exchangeAccepted(const ExportDevice& device, uint32_t timeoutMs, const Request& request)
{
    QByteArray answer;
    // A nonzero result means there is no answer body to decode.
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeAccepted(answer);
}

}  // namespace vimraext
