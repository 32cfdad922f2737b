/*
 * Reads sale, receipt, VAT and acquirer data from the ECR into the caller's records. Each read
 * function checks its pointers, exchanges one request and passes the answer body to a decode
 * function that needs no device. Lists written to caller arrays treat *count as the capacity on
 * entry and the number of entries on return. Fixed records instead take up to eight entries per
 * list and leave the rest zero.
 */
#include "fiscal/sale_data.h"

#include "fiscal/fiscal_common.h"
#include "fiscal/sale_totals.h"

#include <algorithm>

namespace vimraext {

namespace {

constexpr int32_t kSaleStateCommand = 6;
constexpr int32_t kReceiptDataCommand = 7;
constexpr int32_t kActiveAcquirersCommand = 19;
constexpr int32_t kAcquirersOfSaleCommand = 20;
constexpr int32_t kTransactionAmountsCommand = 29;
constexpr int32_t kVatDataCommand = 30;
constexpr int kStoredEntries = 8;

// A list of (int32 key, int64 amount): all pairs are read, the first eight stored.
bool readPairs(AnswerReader& in, int32_t* count, VimraKeyAmount* pairs)
{
    quint32 sent = 0;
    if (!in.read(&sent))
        return false;
    VimraKeyAmount stored[kStoredEntries] = {};
    // Pairs past the eighth are still read, because the next field of the answer follows them.
    // With 10 pairs sent, eight are stored and *count becomes 10, so *count is not a bound for
    // indexing the array. A count larger than the data ends at the first failed read, before the
    // caller's values are touched.
    for (quint32 i = 0; i < sent; ++i) {
        qint32 key = 0;
        qint64 amount = 0;
        if (!in.read(&key) || !in.read(&amount))
            return false;
        if (i < kStoredEntries)
            stored[i] = VimraKeyAmount{key, {}, amount};
    }
    *count = int32_t(sent);
    // All eight entries are copied, so unused ones are overwritten with zeros.
    std::copy(stored, stored + kStoredEntries, pairs);
    return true;
}

// The receipt named by the caller: 773 (not recorded) / 772 for null records,
// 1039 / 1040 for a zero number; 0 when the request may go out.
ExportResult checkReceiptArguments(const VimraReceiptInfo* receipt, const void* output)
{
    // Marked unrecorded here, so callers must hand the ExportResult on as it is; reducing it to
    // its code would lose the mark.
    if (!receipt)
        return ExportResult::unrecorded(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_RECEIPT));
    if (!output)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_TOTALS);
    if (receipt->ReceiptNo == 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_RECEIPT_NO);
    if (receipt->ZNo == 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_Z_NO);
    return VIMRAEXT_OK;
}

// Both acquirer lists share this path and differ only in the command code.
int32_t readAcquirers(const ExportDevice& device, uint32_t timeoutMs, int32_t commandCode, int32_t* acquirerNumbers,
                      int32_t* count)
{
    if (!acquirerNumbers)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ACQUIRERS);
    if (!count)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ACQUIRER_COUNT);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(commandCode), &answer))
        return sent;
    return decodeAcquirersAnswer(answer, acquirerNumbers, count);
}

// The capacity is overwritten with -1, so the caller must set *count again before another attempt.
int32_t refuseCapacity(int32_t* count)
{
    *count = -1;
    return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_CAPACITY);
}

}  // namespace

int32_t decodeSaleStateAnswer(const QByteArray& body, int32_t* saleState, VimraEcrSaleTotals* totals,
                              VimraReceiptInfo* receipt)
{
    AnswerReader in(body);
    qint32 firstSaleState = 0;
    if (const int32_t header = readSaleHeader(in, &firstSaleState))
        return header;
    *saleState = firstSaleState;
    // saleMode is read only to reach the totals behind it. By now *saleState is already set, while
    // totals and receipt stay unchanged unless the rest of the answer can be read.
    qint32 saleMode = 0;
    VimraEcrSaleTotals decodedTotals{};
    qint32 numbers[4] = {};
    if (!in.read(&saleMode) || !readSaleTotals(in, &decodedTotals))
        return VIMRAEXT_BAD_ANSWER;
    // The four numbers fill VimraReceiptInfo in the order they arrive, so reordering its members
    // would mix them up.
    for (qint32& number : numbers) {
        if (!in.read(&number))
            return VIMRAEXT_BAD_ANSWER;
    }
    *totals = decodedTotals;
    *receipt = VimraReceiptInfo{uint32_t(numbers[0]), uint32_t(numbers[1]), uint32_t(numbers[2]), uint32_t(numbers[3])};
    return VIMRAEXT_OK;
}

int32_t decodeReceiptDataAnswer(const QByteArray& body, VimraEcrSaleTotals* totals)
{
    AnswerReader in(body);
    // A non-zero result ends decoding here, before the caller's totals are touched.
    if (const int32_t accepted = readAccepted(in))
        return accepted;
    VimraEcrSaleTotals decoded{};
    if (!readSaleTotals(in, &decoded))
        return VIMRAEXT_BAD_ANSWER;
    *totals = decoded;
    return VIMRAEXT_OK;
}

int32_t decodeReceiptDataExtAnswer(const QByteArray& body, VimraReceiptDataExt* data)
{
    AnswerReader in(body);
    if (const int32_t accepted = readAccepted(in))
        return accepted;
    *data = VimraReceiptDataExt{};
    // The caller's record is cleared once the answer is accepted, so a truncated answer leaves
    // zeros there and not data from an earlier receipt. A refused answer leaves the record alone.
    VimraReceiptDataExt decoded{};
    qint32 value = 0;
    qint64 extraAmount = 0;
    // ok stops the chain: after the first failed read the && operators skip the later ones, and a
    // single test below covers them all.
    bool ok = in.read(&value);
    for (int64_t& amount : decoded.Amounts) {
        // Read through a qint64 because int64_t may be a different type of the same width, to
        // which the reader's pointer would not convert.
        qint64 read = 0;
        ok = ok && in.read(&read);
        amount = read;
    }
    ok = ok && readPairs(in, &decoded.FirstPairCount, decoded.FirstPairs) && in.read(&extraAmount)
         && readPairs(in, &decoded.SecondPairCount, decoded.SecondPairs);
    if (!ok)
        return VIMRAEXT_BAD_ANSWER;
    decoded.Value = value;
    decoded.ExtraAmount = extraAmount;
    // The triples are an optional tail. The first incomplete one ends the loop, the remaining
    // entries stay zero, and the result is still VIMRAEXT_OK.
    for (VimraReceiptTriple& triple : decoded.Triples) {
        quint8 code = 0;
        qint64 amount = 0;
        qint32 tripleValue = 0;
        if (!in.read(&code) || !in.read(&amount) || !in.read(&tripleValue))
            break;
        triple = VimraReceiptTriple{code, {}, amount, tripleValue, {}};
    }
    *data = decoded;
    return VIMRAEXT_OK;
}

int32_t decodeTransactionAmountsAnswer(const QByteArray& body, int64_t* amounts, int32_t* count)
{
    AnswerReader in(body);
    QVector<qint64> values;
    if (!in.read(&values))
        return VIMRAEXT_BAD_ANSWER;
    // Five amounts with a capacity of 4 set *count to -1 and copy nothing.
    if (values.size() > *count)
        return refuseCapacity(count);
    std::copy(values.cbegin(), values.cend(), amounts);
    *count = values.size();
    return VIMRAEXT_OK;
}

int32_t decodeVatDataAnswer(const QByteArray& body, VimraVatData* data)
{
    AnswerReader in(body);
    QVector<qint32> rates;
    QVector<qint64> firstAmounts;
    QVector<qint64> secondAmounts;
    if (!in.read(&rates) || !in.read(&firstAmounts) || !in.read(&secondAmounts))
        return VIMRAEXT_BAD_ANSWER;
    *data = VimraVatData{};
    // The list of rates decides how many entries are filled. value(i) gives 0 when an amount list
    // is shorter, where at(i) would read past its end.
    for (int i = 0; i < rates.size() && i < kStoredEntries; ++i) {
        data->VatRates[i] = rates.at(i);
        data->FirstAmounts[i] = firstAmounts.value(i);
        data->SecondAmounts[i] = secondAmounts.value(i);
    }
    return VIMRAEXT_OK;
}

int32_t decodeAcquirersAnswer(const QByteArray& body, int32_t* acquirerNumbers, int32_t* count)
{
    AnswerReader in(body);
    QVector<qint32> numbers;
    if (!in.read(&numbers))
        return VIMRAEXT_BAD_ANSWER;
    if (numbers.size() > *count)
        return refuseCapacity(count);
    // A second list may follow the first, and its absence is no error. The capacity applies to
    // both together: 3 and 2 numbers do not fit into 4, and then none are copied, since copying
    // waits until the lists are joined.
    if (!in.atEnd()) {
        QVector<qint32> more;
        if (!in.read(&more))
            return VIMRAEXT_BAD_ANSWER;
        if (numbers.size() + more.size() > *count)
            return refuseCapacity(count);
        numbers += more;
    }
    std::copy(numbers.cbegin(), numbers.cend(), acquirerNumbers);
    *count = numbers.size();
    return VIMRAEXT_OK;
}

int32_t readSaleState(const ExportDevice& device, uint32_t timeoutMs, int32_t* saleState, VimraEcrSaleTotals* totals,
                      VimraReceiptInfo* receipt)
{
    if (!saleState)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SALE_STATE);
    if (!totals)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_TOTALS);
    if (!receipt)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_RECEIPT);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kSaleStateCommand), &answer))
        return sent;
    return decodeSaleStateAnswer(answer, saleState, totals, receipt);
}

ExportResult readReceiptData(const ExportDevice& device, uint32_t timeoutMs, const VimraReceiptInfo* receipt,
                             VimraEcrSaleTotals* totals)
{
    // Both record pointers and both numbers are checked before anything is sent; the result is
    // returned whole to keep its unrecorded mark.
    const ExportResult refused = checkReceiptArguments(receipt, totals);
    if (refused.code())
        return refused;
    Request request(kReceiptDataCommand);
    request << qint32(receipt->ReceiptNo) << qint32(receipt->ZNo);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeReceiptDataAnswer(answer, totals);
}

ExportResult readReceiptDataExt(const ExportDevice& device, uint32_t timeoutMs, const VimraReceiptInfo* receipt,
                                VimraReceiptDataExt* data)
{
    // The model is tested before the arguments, so a T410 gets this result even for null pointers.
    if (modelOf(device) == EcrModel::T410)
        return VIMRAEXT_REFUSED;
    const ExportResult refused = checkReceiptArguments(receipt, data);
    if (refused.code())
        return refused;
    Request request(kReceiptDataCommand);
    // The trailing true is all that sets this request apart from the one in readReceiptData; the
    // answer then needs the extended decoder.
    request << qint32(receipt->ReceiptNo) << qint32(receipt->ZNo) << true;
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeReceiptDataExtAnswer(answer, data);
}

int32_t readTransactionAmounts(const ExportDevice& device, uint32_t timeoutMs, int64_t* amounts, int32_t* count)
{
    if (!amounts)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_AMOUNTS);
    if (!count)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_AMOUNT_COUNT);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kTransactionAmountsCommand), &answer))
        return sent;
    // *count must hold the capacity of amounts when the export is called, as the decoder compares
    // against it.
    return decodeTransactionAmountsAnswer(answer, amounts, count);
}

int32_t readVatData(const ExportDevice& device, uint32_t timeoutMs, VimraVatData* data)
{
    if (!data)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_VAT_DATA);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kVatDataCommand), &answer))
        return sent;
    // VimraVatData has no entry count here, so an unused slot shows only as zeros.
    return decodeVatDataAnswer(answer, data);
}

int32_t readActiveAcquirers(const ExportDevice& device, uint32_t timeoutMs, int32_t* acquirerNumbers, int32_t* count)
{
    return readAcquirers(device, timeoutMs, kActiveAcquirersCommand, acquirerNumbers, count);
}

int32_t readAcquirersOfSale(const ExportDevice& device, uint32_t timeoutMs, int32_t* acquirerNumbers, int32_t* count)
{
    // As with the active acquirers, *count is the capacity on entry, and -1 on return means the
    // array was too small.
    return readAcquirers(device, timeoutMs, kAcquirersOfSaleCommand, acquirerNumbers, count);
}

}  // namespace vimraext
