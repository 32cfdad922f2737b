// Answer decoders of the printing and external-printer exports.
#pragma once

#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>

namespace vimraext {

// Paper present: 0; none: 9.
int32_t decodePaperAnswer(const QByteArray& body);
// Opened or written: 0; otherwise the ECR's own code that follows.
int32_t decodeExternalPrinterAnswer(const QByteArray& body);
// Copies at most 512 bytes into data (5 when longer); otherwise the ECR's code.
int32_t decodeExternalPrinterReadAnswer(const QByteArray& body, VimraPrinterData* data);

}  // namespace vimraext
