/*
 * Streams key presses with their screen context as one command, whose last field tells whether an
 * answer is wanted.
 */
#include "fiscal/key_input.h"

#include "fiscal/fiscal_common.h"

namespace vimraext {

namespace {

constexpr int32_t kKeyInputCommand = 3;

void buildKeyInput(Request& request, const KeyContext& context, const QVector<qint32>& keys, bool answerWanted)
{
    // The order is the wire format. The list goes out as a count and its elements, so one key
    // gives 25 bytes with the command code: 4 + 12 + 4 + 4 + 1.
    request << qint32(context.ecrState) << qint32(context.saleState) << qint32(context.saleMode) << keys
            << answerWanted;
}

}  // namespace

int32_t typeKeys(const ExportDevice& device, const KeyContext& context, const QVector<qint32>& keys)
{
    Request request(kKeyInputCommand);
    buildKeyInput(request, context, keys, false);
    return sendWithoutAnswer(device, request);
}

int32_t typeKeysAndWait(const ExportDevice& device, uint32_t timeoutMs, const KeyContext& context,
                        const QVector<qint32>& keys, QByteArray* answer)
{
    Request request(kKeyInputCommand);
    buildKeyInput(request, context, keys, true);
    return exchange(device, timeoutMs, request, answer);
}

}  // namespace vimraext
