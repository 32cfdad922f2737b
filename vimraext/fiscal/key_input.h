// The key-input command (code 3): keys pressed on the ECR's keypad remotely,
// with the screen context they are meant for.
#pragma once

#include "base/export_frame.h"
#include "fiscal/layer.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace vimraext {

// The ECR state, sale state and sale mode the keys are typed in.
struct KeyContext {
    int32_t ecrState;
    int32_t saleState;
    int32_t saleMode;
};

// Payments and end of sale; cancellation and its T870 confirmation.
constexpr KeyContext kSaleInputContext{4, 1, -1};
constexpr KeyContext kCancelConfirmationContext{4, 3, -1};

// Sends the keys without waiting: 0, 2 or 11.
int32_t typeKeys(const ExportDevice& device, const KeyContext& context, const QVector<qint32>& keys);
// Sends the keys and waits for the state report that follows them.
int32_t typeKeysAndWait(const ExportDevice& device, uint32_t timeoutMs, const KeyContext& context,
                        const QVector<qint32>& keys, QByteArray* answer);

}  // namespace vimraext
