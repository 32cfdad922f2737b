// Every fiscal answer decoder on arbitrary answer bodies. The first byte picks
// the decoder and the output capacity; the rest is the body.
#include "connection/ecr_messages.h"
#include "fiscal/fiscal_common.h"
#include "fiscal/payment_applications.h"
#include "fiscal/printing.h"
#include "fiscal/reports.h"
#include "fiscal/sale_data.h"
#include "fiscal/sale_items.h"
#include "fiscal/session_settings.h"
#include "fuzz_quiet_log.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using namespace vimraext;

// The decoders trace into the working directory; a directory standing where
// the trace file would be makes every trace line fail to open, so runs leave
// no growing file behind.
void workWhereTracesCannotBeWritten()
{
    // Static, because the directory is the working directory for the whole run and would be
    // removed when the object is destroyed.
    static QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("libvimraext_trace.txt"));
    QDir::setCurrent(dir.path());
}

using Decoder = std::function<void(const QByteArray&, int32_t capacity)>;

const std::vector<Decoder>& decoders()
{
    // The outputs are static so that the captureless lambdas can reach them. They keep what
    // earlier inputs wrote, so a decoder must not be assumed to start from zeroed output.
    static VimraEcrSaleTotals totals;
    static VimraReceiptInfo receipt;
    static VimraEcrSaleItemList items;
    static VimraReceiptDataExt receiptExt;
    static VimraVatData vat;
    static VimraEcrSaleItem item;
    static VimraPrinterData printerData;
    // 256 entries in each array exceed the largest capacity a first byte can give, 255.
    static int64_t amounts[256];
    static int32_t numbers[256];
    static char text[256];
    static int32_t a;
    static int32_t b;
    static int32_t c;
    static uint32_t seconds;
    static uint64_t limit;
    static QByteArray content;
    // The position in this list is what the first input byte selects. Inserting or removing an
    // entry changes which decoder a saved input reaches, and even appending changes the wrap of
    // larger bytes.
    static const std::vector<Decoder> all = {
        [](const QByteArray& body, int32_t) { parseEcrStateReport(body, &a, &b, &c); },
        [](const QByteArray& body, int32_t) { decodeStartSaleAnswer(body); },
        [](const QByteArray& body, int32_t) { decodeAddItemAnswer(body, &totals); },
        [](const QByteArray& body, int32_t capacity) {
            // Count tells the decoder how many items the caller expects, and is set anew for each
            // run since the list is shared. The remainder keeps it at 11 or below: byte 29 selects
            // this entry, as 29 % 26 is 3, with a Count of 5.
            items.Count = uint16_t(capacity % 12);
            decodeAddItemsAnswer(body, &items, &totals);
        },
        [](const QByteArray& body, int32_t) { decodeDeleteItemAnswer(body, &totals); },
        [](const QByteArray& body, int32_t) { decodeMedicalContributionAnswer(body); },
        [](const QByteArray& body, int32_t) { decodeSaleStateAnswer(body, &a, &totals, &receipt); },
        [](const QByteArray& body, int32_t) { decodeReceiptDataAnswer(body, &totals); },
        [](const QByteArray& body, int32_t) { decodeReceiptDataExtAnswer(body, &receiptExt); },
        [](const QByteArray& body, int32_t capacity) {
            // The decoder gets a pointer to the count, so each run hands it a fresh local copy
            // holding the capacity.
            int32_t count = capacity;
            decodeTransactionAmountsAnswer(body, amounts, &count);
        },
        [](const QByteArray& body, int32_t) { decodeVatDataAnswer(body, &vat); },
        [](const QByteArray& body, int32_t capacity) {
            // Same pattern as for the amounts, here with 32-bit numbers as output.
            int32_t count = capacity;
            decodeAcquirersAnswer(body, numbers, &count);
        },
        [](const QByteArray& body, int32_t) { decodeAccepted(body); },
        [](const QByteArray& body, int32_t) { decodeKeyBlockingAnswer(body, &a); },
        [](const QByteArray& body, int32_t) { decodeSaleTypeAnswer(body, &a); },
        [](const QByteArray& body, int32_t) { decodeSaleLimitAnswer(body, &limit); },
        [](const QByteArray& body, int32_t) { decodeInvoiceTypesAnswer(body, &a, &b); },
        [](const QByteArray& body, int32_t) { decodeSectionDataAnswer(body, &item); },
        [](const QByteArray& body, int32_t capacity) {
            // The capacity here is in bytes of text, at most 255 of the 256 available.
            int32_t length = capacity;
            decodeReportTextAnswer(body, text, &length);
        },
        [](const QByteArray& body, int32_t) { decodeNumberAnswer(body, &a); },
        [](const QByteArray& body, int32_t) { decodeDateTimeAnswer(body, &seconds); },
        [](const QByteArray& body, int32_t) { decodePaperAnswer(body); },
        [](const QByteArray& body, int32_t) { decodeExternalPrinterAnswer(body); },
        [](const QByteArray& body, int32_t) { decodeExternalPrinterReadAnswer(body, &printerData); },
        [](const QByteArray& body, int32_t) { decodeCollectionApplicationsAnswer(body, &a); },
        [](const QByteArray& body, int32_t) { parseApplicationMessage(body, &a, &content); },
    };
    // Built on the first call and reused, so later inputs pay nothing for setting up the list.
    return all;
}

}  // namespace

// libFuzzer calls this once before the first input, so the log and the working directory are
// settled before a decoder can write to either.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dropLibraryLogLines();
    workWhereTracesCannotBeWritten();
    return 0;
}

// One input is one decoder call. Its return value is ignored, since rejecting a malformed body is
// a normal outcome; what counts is that the call neither crashes nor trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is nothing to choose a decoder with, and size - 1 below would
    // wrap around.
    if (size == 0)
        return 0;
    const std::vector<Decoder>& all = decoders();
    // The body is a copy without the selector byte; an input of one byte gives an empty body. With
    // 26 decoders, a first byte of 35 selects index 9, the transaction amounts, with capacity 35.
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    // Capacities from 0 to 255 fit the output arrays; the decoder index wraps.
    all[data[0] % all.size()](body, int32_t(data[0]));
    return 0;
}
