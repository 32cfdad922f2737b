/*
 * Opens a receipt by typed keys, then sends the requests that add lines, delete a line or register
 * a medical contribution. The request functions check their arguments, build a Request, pass it to
 * exchange and hand the answer body to the matching decoder; a failed exchange is returned as it
 * is. Opening works differently: it queries the state, picks keys for the model and screen, types
 * them and judges the state report that follows. The decoders read fields strictly in the order
 * they arrive, so the order of the reads must not change. Totals are decoded into a local copy
 * first, so a half-read answer never reaches the caller's structure.
 */
#include "fiscal/sale_items.h"

#include "base/frame.h"
#include "connection/ecr_messages.h"
#include "fiscal/key_input.h"
#include "fiscal/sale_totals.h"
#include "fiscal/state_model.h"
#include "fiscal/validators.h"

#include <cstring>

namespace vimraext {

namespace {

constexpr int32_t kAddItemCommand = 4;
constexpr int32_t kDeleteItemCommand = 5;
constexpr int32_t kMedicalContributionCommand = 9;
constexpr int32_t kAddItemsCommand = 16;
constexpr int kMaxNameBytes = 96;

// The seven fields of one line, as both line requests carry them.
void appendItem(Request& request, const VimraEcrSaleItem& item)
{
    // The search for the terminator stops after 96 bytes, so a name that fills the field without
    // one is cut there instead of being read past.
    const int nameLength = int(strnlen(item.Name, kMaxNameBytes));
    // The casts fix the width of each field, so changing a type or the order here changes both the
    // single-line and the multiple-line request.
    request << qint64(item.UnitPrice) << qint32(item.Multiplier) << qint32(item.DiscountRate)
            << qint64(item.DiscountAmount) << qint8(item.Section) << QByteArray(item.Name, nameLength)
            << qint32(item.Unit);
}

}  // namespace

QVector<qint32> startOfSaleKeys(bool withInvoice, EcrModel model, int32_t ecrState)
{
    // Every state other than Idle takes the MainMenu branch below; startSale lets only these two
    // through.
    const bool idle = ecrState == VIMRA_ECR_IDLE;
    if (model == EcrModel::T870) {
        // On the T870 the invoice keys are the same from both screens. Without an invoice nothing
        // is typed from Idle, so an empty list is a valid result here and not an error.
        if (withInvoice)
            return {Qt::Key_3, Qt::Key_1};
        return idle ? QVector<qint32>{} : QVector<qint32>{Qt::Key_Enter};
    }
    // The other models need one more key for an invoice from Idle (M, 3) than from the main menu
    // (3).
    if (withInvoice)
        return idle ? QVector<qint32>{Qt::Key_M, Qt::Key_3} : QVector<qint32>{Qt::Key_3};
    // Without an invoice it is the other way round: E once from Idle, twice from the main menu.
    return idle ? QVector<qint32>{Qt::Key_E} : QVector<qint32>{Qt::Key_E, Qt::Key_E};
}

int32_t checkSaleItem(const VimraEcrSaleItem& item, bool strict, EcrModel model)
{
    const bool priced = item.UnitPrice != 0;
    // With strict off, a line with UnitPrice 0 may carry any section: price 0 and section 0 pass
    // for addSaleItem but stop addSaleItems.
    if ((strict || priced) && (item.Section < 1 || item.Section > 8))
        return VIMRAEXT_DETAIL_BAD_SECTION;
    // A rate of -100 still passes, -101 does not.
    if (item.DiscountRate < -100)
        return VIMRAEXT_DETAIL_BAD_DISCOUNT_RATE;
    // The discount amount is compared with the line amount only when no rate is given; a non-zero
    // rate skips this rule. An amount equal to the line amount passes.
    if ((strict || priced) && item.DiscountRate == 0 && item.DiscountAmount != 0
        && item.DiscountAmount > lineAmount(item.UnitPrice, item.Multiplier))
        return VIMRAEXT_DETAIL_BAD_DISCOUNT_AMOUNT;
    // The T870 has one more unit code: 8 is accepted there and gives VIMRAEXT_DETAIL_BAD_UNIT on
    // the other models.
    const int32_t maxUnit = model == EcrModel::T870 ? 8 : 7;
    if (item.Unit < 0 || item.Unit > maxUnit)
        return VIMRAEXT_DETAIL_BAD_UNIT;
    return 0;
}

int32_t decodeStartSaleAnswer(const QByteArray& body)
{
    AnswerReader in(body);
    int32_t ecrState = 0;
    int32_t saleState = 0;
    int32_t saleMode = 0;
    // This body is a plain state report without an accepted flag, so parseEcrState reads it from
    // the start, and any failure it returns becomes VIMRAEXT_BAD_ANSWER.
    if (parseEcrState(in, &ecrState, &saleState, &saleMode))
        return VIMRAEXT_BAD_ANSWER;
    if (ecrState != VIMRA_ECR_SALE)
        return VIMRAEXT_WRONG_ECR_STATE;
    if (saleState != VIMRA_SALE_WAITING_FOR_INPUT || saleMode != 0)
        return VIMRAEXT_WRONG_SALE_STATE;
    return VIMRAEXT_OK;
}

int32_t decodeAddItemAnswer(const QByteArray& body, VimraEcrSaleTotals* totals)
{
    AnswerReader in(body);
    // This consumes the accepted flag, the ECR state and the sale-state list, which leaves the
    // reader at the sale mode.
    if (const int32_t header = readSaleLineHeader(in))
        return header;
    qint32 saleMode = 0;
    VimraEcrSaleTotals decoded{};
    // The sale mode has to be read to reach the totals behind it; its value does not affect the
    // result here.
    if (!in.read(&saleMode) || !readSaleTotals(in, &decoded))
        return VIMRAEXT_BAD_ANSWER;
    *totals = decoded;
    return VIMRAEXT_OK;
}

int32_t decodeAddItemsAnswer(const QByteArray& body, VimraEcrSaleItemList* items, VimraEcrSaleTotals* totals)
{
    AnswerReader in(body);
    if (const int32_t header = readSaleLineHeader(in))
        return header;
    qint32 saleMode = 0;
    if (!in.read(&saleMode))
        return VIMRAEXT_BAD_ANSWER;
    // The mode is judged before the totals are read, so a refusal leaves both the list and the
    // totals as the caller passed them.
    if (saleMode != 0)
        return VIMRAEXT_REFUSED;
    VimraEcrSaleTotals decoded{};
    QVector<qint64> lineValues;
    if (!readSaleTotals(in, &decoded) || !in.read(&lineValues))
        return VIMRAEXT_BAD_ANSWER;
    *totals = decoded;
    // The smallest of three numbers wins: values returned, lines the caller has, and the list's
    // maximum. With Count 3 and two values, two prices are written, Count becomes 2 and the third
    // entry stays as it was; with Count 2 and five values, the last three are ignored.
    const int written = qMin(lineValues.size(), int(qMin<uint16_t>(items->Count, VIMRAEXT_MAX_SALE_ITEMS)));
    items->Count = uint16_t(written);
    // UnitPrice serves both ways: it held the price that was sent and now takes the value returned
    // for that line.
    for (int j = 0; j < written; ++j)
        items->Items[j].UnitPrice = uint64_t(lineValues.at(j));
    return VIMRAEXT_OK;
}

int32_t decodeDeleteItemAnswer(const QByteArray& body, VimraEcrSaleTotals* totals)
{
    AnswerReader in(body);
    // readSaleLineHeader cannot be used here, because it rejects every state but Sale and a
    // deletion may end the receipt.
    if (const int32_t accepted = readAccepted(in))
        return accepted;
    qint32 ecrState = 0;
    if (!in.read(&ecrState))
        return VIMRAEXT_BAD_ANSWER;
    if (ecrState != VIMRA_ECR_IDLE && ecrState != VIMRA_ECR_SALE && ecrState != VIMRA_ECR_MAIN_MENU)
        return VIMRAEXT_WRONG_ECR_STATE;
    QVector<qint32> saleStates;
    // The list is read before the state is acted on, so it must decode even when the receipt was
    // closed.
    if (!in.read(&saleStates))
        return VIMRAEXT_BAD_ANSWER;
    // Nothing behind the list is read in this case, so the answer needs no sale mode or totals.
    if (ecrState != VIMRA_ECR_SALE) {
        *totals = VimraEcrSaleTotals{};
        return VIMRAEXT_OK;
    }
    // The emptiness test must come first, since first() needs at least one element.
    if (saleStates.isEmpty() || saleStates.first() != VIMRA_SALE_WAITING_FOR_INPUT)
        return VIMRAEXT_WRONG_SALE_STATE;
    qint32 saleMode = 0;
    if (!in.read(&saleMode))
        return VIMRAEXT_BAD_ANSWER;
    if (saleMode != 0)
        return VIMRAEXT_REFUSED;
    VimraEcrSaleTotals decoded{};
    if (!readSaleTotals(in, &decoded))
        return VIMRAEXT_BAD_ANSWER;
    *totals = decoded;
    return VIMRAEXT_OK;
}

int32_t decodeMedicalContributionAnswer(const QByteArray& body)
{
    AnswerReader in(body);
    if (const int32_t accepted = readAccepted(in))
        return accepted;
    qint32 ecrState = 0;
    QVector<qint32> saleStates;
    // Both fields are decoded before the state is judged, so a truncated answer gives
    // VIMRAEXT_BAD_ANSWER rather than a wrong state.
    if (!in.read(&ecrState) || !in.read(&saleStates))
        return VIMRAEXT_BAD_ANSWER;
    if (ecrState != VIMRA_ECR_SALE)
        return VIMRAEXT_WRONG_ECR_STATE;
    qint32 saleMode = 0;
    if (!in.read(&saleMode))
        return VIMRAEXT_BAD_ANSWER;
    const bool waiting = !saleStates.isEmpty() && saleStates.first() == VIMRA_SALE_WAITING_FOR_INPUT;
    // A non-zero sale mode counts as a wrong sale state here, whereas decodeDeleteItemAnswer
    // reports it as VIMRAEXT_REFUSED.
    return waiting && saleMode == 0 ? VIMRAEXT_OK : VIMRAEXT_WRONG_SALE_STATE;
}

int32_t startSale(const ExportDevice& device, uint32_t timeoutMs, bool withInvoice)
{
    static const char* const kName = "vimraext_start_sale_impl";
    TraceScope trace(kName);
    int32_t ecrState = 0;
    // queryEcrState has already recorded its failure under its own name, so it is returned without
    // a second record.
    if (const int32_t queried = queryEcrState(device, timeoutMs, &ecrState, nullptr, nullptr))
        return queried;
    // Clears the detail code again, so that nothing set during the query is attached to a failure
    // of the steps below.
    setDetailCode(0);
    if (ecrState != VIMRA_ECR_IDLE && ecrState != VIMRA_ECR_MAIN_MENU)
        return recordResult(VIMRAEXT_WRONG_ECR_STATE, kName);
    const KeyContext context{ecrState, 0, 0};
    QByteArray answer;
    // The list may be empty (T870, Idle, no invoice); the call below is made all the same, because
    // its answer is what gets judged.
    const QVector<qint32> keys = startOfSaleKeys(withInvoice, modelOf(device), ecrState);
    if (const int32_t sent = typeKeysAndWait(device, timeoutMs, context, keys, &answer))
        return recordResult(sent, kName);
    return recordResult(decodeStartSaleAnswer(answer), kName);
}

int32_t addSaleItem(const ExportDevice& device, uint32_t timeoutMs, const VimraEcrSaleItem* item,
                    VimraEcrSaleTotals* totals)
{
    if (!item)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ITEM);
    if (!totals)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_TOTALS);
    if (const int32_t broken = checkSaleItem(*item, false, modelOf(device)))
        return refuse(VIMRAEXT_INVALID_ARGUMENT, broken);
    Request request(kAddItemCommand);
    appendItem(request, *item);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeAddItemAnswer(answer, totals);
}

int32_t addSaleItems(const ExportDevice& device, uint32_t timeoutMs, VimraEcrSaleItemList* items,
                     VimraEcrSaleTotals* totals)
{
    if (!items)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ITEM_LIST);
    if (!totals)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_TOTALS);
    // The loop below indexes Items up to Count, so the range has to be settled before it starts.
    if (items->Count == 0 || items->Count > VIMRAEXT_MAX_SALE_ITEMS)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_ITEM_COUNT);
    const EcrModel model = modelOf(device);
    Request request(kAddItemsCommand);
    request << quint16(items->Count);
    for (int i = 0; i < items->Count; ++i) {
        // Lines are checked and appended in turn. One broken line drops the whole local request,
        // so either all lines are sent or none.
        if (const int32_t broken = checkSaleItem(items->Items[i], true, model))
            return refuse(VIMRAEXT_INVALID_ARGUMENT, broken);
        appendItem(request, items->Items[i]);
    }
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeAddItemsAnswer(answer, items, totals);
}

int32_t deleteSaleItem(const ExportDevice& device, uint32_t timeoutMs, const int32_t* lineIndex,
                       VimraEcrSaleTotals* totals)
{
    if (!totals)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_TOTALS);
    Request request(kDeleteItemCommand);
    // Leaving the field out is what asks for the last line; an index of 0 is sent like any other.
    if (lineIndex)
        request << qint32(*lineIndex);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeDeleteItemAnswer(answer, totals);
}

int32_t addMedicalContribution(const ExportDevice& device, uint32_t timeoutMs, uint64_t amount, uint64_t identityNumber)
{
    // The number is validated as decimal text, and only when there is an amount: with amount 0 any
    // identity number is accepted and ignored.
    if (amount != 0 && !isAcceptedIdentityNumber(QByteArray::number(qulonglong(identityNumber))))
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_IDENTITY_NUMBER);
    Request request(kMedicalContributionCommand);
    request << qint64(amount);
    // With amount 0 the request ends after the amount, so it has one field instead of two.
    if (amount != 0)
        request << qint64(identityNumber);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeMedicalContributionAnswer(answer);
}

}  // namespace vimraext
