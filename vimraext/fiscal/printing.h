// The printing and external-printer exports: composing a slip in the shared
// print buffer, printing it, the paper check and the external printer.
#pragma once

#include "base/export_frame.h"
#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>

namespace vimraext {

// Composing talks to no ECR.
int32_t setPrinterEncoding(const char* encoding);
int32_t addPrintText(const char* text, const VimraTextFormat* format);
int32_t addJustifiedPrintText(const char* leftText, const char* rightText, const VimraTextFormat* format);
int32_t addPrintLineFeeds(uint32_t count);
// Empties the buffer before the request is sent.
int32_t printSlip(const ExportDevice& device, uint32_t timeoutMs, int32_t flag);
int32_t checkPrinterPaper(const ExportDevice& device, uint32_t timeoutMs);
int32_t openExternalPrinter(const ExportDevice& device, uint32_t timeoutMs);
int32_t closeExternalPrinter(const ExportDevice& device);
int32_t writeExternalPrinter(const ExportDevice& device, uint32_t timeoutMs, const VimraPrinterData* data);
int32_t readExternalPrinter(const ExportDevice& device, uint32_t timeoutMs, VimraPrinterData* data);

// Paper present: 0; none: 9.
int32_t decodePaperAnswer(const QByteArray& body);
// Opened or written: 0; otherwise the ECR's own code that follows.
int32_t decodeExternalPrinterAnswer(const QByteArray& body);
// Copies at most 512 bytes into data (5 when longer); otherwise the ECR's code.
int32_t decodeExternalPrinterReadAnswer(const QByteArray& body, VimraPrinterData* data);

}  // namespace vimraext
