// The printing and external-printer exports.
#include "base/export_table.h"
#include "fiscal/printing.h"

using namespace vimraext;

extern "C" {

// The body takes no ExportDevice, so runBody calls it without resolving one, and the frame checks
// neither pairing nor connection. The lock is still held while the encoding is set.
VIMRAEXT_API int32_t vimraext_printer_set_encoding(const char* encoding) noexcept
{
    return runExport(exports::vimraext_printer_set_encoding, [&] { return setPrinterEncoding(encoding); });
}

// It runs under the same frame as the encoding export, except that a failure is returned without
// an ERROR line from the frame.
VIMRAEXT_API int32_t vimraext_printer_add_text(const char* text, const VimraTextFormat* format) noexcept
{
    return runExport(exports::vimraext_printer_add_text, [&] { return addPrintText(text, format); });
}

// Both texts have the same type, so swapping them would compile; the left one has to stay first.
VIMRAEXT_API int32_t vimraext_printer_add_justified_text(const char* leftText, const char* rightText,
                                                         const VimraTextFormat* format) noexcept
{
    return runExport(exports::vimraext_printer_add_justified_text,
                     [&] { return addJustifiedPrintText(leftText, rightText, format); });
}

VIMRAEXT_API int32_t vimraext_printer_add_line_feed(uint32_t count) noexcept
{
    return runExport(exports::vimraext_printer_add_line_feed, [&] { return addPrintLineFeeds(count); });
}

// From here on the exports need the ECR: the frame requires a paired, connected device, and the
// body takes the ExportDevice resolved after that check. The add exports above run without either.
VIMRAEXT_API int32_t vimraext_print_slip(int32_t timeoutMs, int32_t flag) noexcept
{
    return runExport(exports::vimraext_print_slip,
                     [&](const ExportDevice& device) { return printSlip(device, uint32_t(timeoutMs), flag); });
}

VIMRAEXT_API int32_t vimraext_check_printer_paper(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_check_printer_paper,
                     [&](const ExportDevice& device) { return checkPrinterPaper(device, uint32_t(timeoutMs)); });
}

VIMRAEXT_API int32_t vimraext_external_printer_open(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_external_printer_open,
                     [&](const ExportDevice& device) { return openExternalPrinter(device, uint32_t(timeoutMs)); });
}

// There is no timeout to pass on, so the lambda captures nothing.
VIMRAEXT_API int32_t vimraext_external_printer_close(void) noexcept
{
    return runExport(exports::vimraext_external_printer_close,
                     [](const ExportDevice& device) { return closeExternalPrinter(device); });
}

// The record is const here and writable in the read export below, where the caller's own record is
// handed on for the answer.
VIMRAEXT_API int32_t vimraext_external_printer_write(int32_t timeoutMs, const VimraPrinterData* data) noexcept
{
    return runExport(exports::vimraext_external_printer_write, [&](const ExportDevice& device) {
        return writeExternalPrinter(device, uint32_t(timeoutMs), data);
    });
}

VIMRAEXT_API int32_t vimraext_external_printer_read(int32_t timeoutMs, VimraPrinterData* data) noexcept
{
    return runExport(exports::vimraext_external_printer_read, [&](const ExportDevice& device) {
        return readExternalPrinter(device, uint32_t(timeoutMs), data);
    });
}

}  // extern "C"
