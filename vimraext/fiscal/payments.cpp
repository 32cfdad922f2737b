// Payments, end of sale and cancellation. Payments and the plain end of sale
// are typed on the ECR's keypad and not waited for: the caller follows the
// payment through the ECR state and the sale totals.
#include "fiscal/payments.h"

#include "base/frame.h"
#include "connection/ecr_messages.h"
#include "fiscal/key_input.h"
#include "fiscal/state_model.h"
#include "fiscal/validators.h"

#include <cstring>

namespace vimraext {

namespace {

constexpr int32_t kEndWithInvoiceCommand = 14;
constexpr int32_t kReturnedItemsSlipCommand = 47;
constexpr int32_t kPaymentExtCommand = 49;
constexpr uint32_t kMaxSlipType = 2;

// The ECR's payment key for a payment type, or 0 when the type is unknown or
// not offered by the model (types 3 to 5 exist only on the T870).
qint32 paymentKey(uint32_t paymentType, EcrModel model)
{
    static const qint32 kKeys[] = {Qt::Key_F10, Qt::Key_F11, Qt::Key_F12, Qt::Key_F13, Qt::Key_F14, Qt::Key_F15};
    // Also the bound for the table index. Type 2 gives F12 on every model, while type 3 gives F13
    // on the T870 and 0 on the others, including unknown models.
    const uint32_t available = model == EcrModel::T870 ? 6 : 3;
    return paymentType < available ? kKeys[paymentType] : 0;
}

// The state report after the cancel keys: the ECR state, or -1 when it does
// not decode; *saleState receives the first sale state.
int32_t cancelAnswerState(const QByteArray& answer, int32_t* saleState)
{
    int32_t ecrState = -1;
    AnswerReader in(answer);
    if (parseEcrState(in, &ecrState, saleState, nullptr))
        return -1;
    return ecrState;
}

bool leftSale(int32_t ecrState)
{
    return ecrState == VIMRA_ECR_IDLE || ecrState == VIMRA_ECR_MAIN_MENU;
}

// The text before the first zero within a fixed field.
QByteArray fieldText(const char* field, size_t size)
{
    // The size limit matters for a text that fills the field with no terminating zero; it is taken
    // whole and nothing behind it is read.
    return QByteArray(field, int(strnlen(field, size)));
}

// Returns the detail code of the first broken rule, or 0 when all hold. The order decides which
// code a caller sees when several rules are broken.
int32_t checkInvoice(const VimraInvoiceInfo& invoice, const QByteArray& taxNumber, const QByteArray& invoiceNo)
{
    if (invoice.InvoiceType < 0 || invoice.InvoiceType > 2)
        return VIMRAEXT_DETAIL_BAD_INVOICE_TYPE;
    if (invoice.CustomerType < 0 || invoice.CustomerType > 1)
        return VIMRAEXT_DETAIL_BAD_CUSTOMER_TYPE;
    if (invoice.InvoiceMode < 1 || invoice.InvoiceMode > 2)
        return VIMRAEXT_DETAIL_BAD_INVOICE_MODE;
    // The length rule applies to invoice type 0 alone: "AB123" with its 5 characters is refused
    // there but passes for types 1 and 2.
    if (invoice.InvoiceType == 0 && (invoiceNo.size() < 6 || invoiceNo.size() > 16))
        return VIMRAEXT_DETAIL_BAD_INVOICE_NO_LENGTH;
    // The customer type is known to be 0 or 1 by now, so exactly one of the two number checks
    // applies.
    if (invoice.CustomerType == 0 && !isAcceptedIdentityNumber(taxNumber))
        return VIMRAEXT_DETAIL_BAD_IDENTITY_NUMBER;
    if (invoice.CustomerType == 1 && !isValidTaxNumber(taxNumber))
        return VIMRAEXT_DETAIL_BAD_TAX_NUMBER;
    return 0;
}

}  // namespace

ExportResult addPayment(const ExportDevice& device, uint32_t paymentType, uint64_t amount)
{
    // Both amount checks come before the sale precondition, so a bad amount is refused whatever
    // the state of the sale.
    if (amount == 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_AMOUNT);
    // Six BCD bytes cannot type 10^12 hundredths or more; refuse rather than
    // type a different amount.
    QVector<qint32> keys = amountKeys(amount);
    if (keys.isEmpty())
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_AMOUNT);
    if (const int32_t precondition = checkSalePrecondition(device, kFixedTimeoutMs, true))
        return ExportResult::unrecorded(precondition);
    // Looked up only after the precondition, so an unknown payment type is reported only once that
    // has passed.
    const qint32 key = paymentKey(paymentType, modelOf(device));
    if (!key)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_PAYMENT_TYPE);
    // The payment key has to follow the amount's keys, as the list is sent in the order in which
    // the keys are typed.
    keys.append(key);
    return typeKeys(device, kSaleInputContext, keys);
}

int32_t addPaymentWithOptions(const ExportDevice& device, uint64_t amount, int32_t option1, int32_t option2)
{
    // Refused before anything is sent and without setting a detail code. A device of unknown model
    // is let through.
    if (modelOf(device) == EcrModel::T410)
        return VIMRAEXT_REFUSED;
    if (const int32_t precondition = checkSalePrecondition(device, kFixedTimeoutMs, false))
        return precondition;
    Request request(kPaymentExtCommand);
    // The casts fix the width of each field on the wire: 8 bytes for the amount, then 4 for each
    // of the other three.
    request << qint64(amount) << qint32(kPaymentTypeWithOptions) << qint32(option1) << qint32(option2);
    return exchangeAccepted(device, kFixedTimeoutMs, request);
}

int32_t endSale(const ExportDevice& device, uint32_t paymentType)
{
    if (const int32_t precondition = checkSalePrecondition(device, kFixedTimeoutMs, true))
        return precondition;
    const qint32 key = paymentKey(paymentType, modelOf(device));
    if (!key)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_PAYMENT_TYPE);
    // Only the payment key is typed, with no amount before it. A result of 0 tells that the key
    // was sent, not that the sale has ended.
    return typeKeys(device, kSaleInputContext, {key});
}

int32_t endSaleWithInvoice(const ExportDevice& device, const VimraInvoiceInfo* invoice)
{
    if (!invoice)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_INVOICE);
    // Cut to plain text first, so that the checks and the request work on the same bytes and no
    // padding is sent.
    const QByteArray taxNumber = fieldText(invoice->TaxNumber, sizeof invoice->TaxNumber);
    const QByteArray invoiceNo = fieldText(invoice->InvoiceNo, sizeof invoice->InvoiceNo);
    if (const int32_t broken = checkInvoice(*invoice, taxNumber, invoiceNo))
        return refuse(VIMRAEXT_INVALID_ARGUMENT, broken);
    Request request(kEndWithInvoiceCommand);
    // The two texts go out as byte strings with a length in front, the invoice number first. The
    // flag is reduced to a bool, so any nonzero value is sent as the same single byte.
    request << qint32(invoice->InvoiceType) << qint32(invoice->CustomerType) << invoiceNo << taxNumber
            << qint32(invoice->InvoiceMode) << (invoice->InvoiceFlag != 0);
    return exchangeAccepted(device, kFixedTimeoutMs, request);
}

int32_t checkSlipType(uint32_t slipType)
{
    // The type is unsigned, so a caller's -1 arrives as 4294967295 and is refused like any other
    // value above 2.
    return slipType > kMaxSlipType ? VIMRAEXT_INVALID_ARGUMENT : VIMRAEXT_OK;
}

int32_t endSaleWithReturnedItemsSlip(const ExportDevice& device, uint32_t slipType)
{
    if (const int32_t precondition = checkSalePrecondition(device, kFixedTimeoutMs, false))
        return precondition;
    Request request(kReturnedItemsSlipCommand);
    request << qint32(slipType);
    // No accepted flag is read for this command, so a result of 0 does not show that the ECR
    // carried it out.
    return sendWithoutAnswer(device, request);
}

// Types the cancel keys and judges the result by the state the ECR reports back. The T870 may need
// a second exchange to confirm. Each exchange gets the full timeoutMs, so the two together can
// wait for twice that time.
int32_t cancelSale(const ExportDevice& device, uint32_t timeoutMs)
{
    if (const int32_t precondition = checkSalePrecondition(device, timeoutMs, true))
        return precondition;
    const bool t870 = modelOf(device) == EcrModel::T870;
    const QVector<qint32> keys = t870 ? QVector<qint32>{Qt::Key_Escape} : QVector<qint32>{Qt::Key_C, Qt::Key_1};
    QByteArray answer;
    if (const int32_t sent = typeKeysAndWait(device, timeoutMs, kSaleInputContext, keys, &answer))
        return sent;
    int32_t saleState = 0;
    const int32_t ecrState = cancelAnswerState(answer, &saleState);
    // Covers the -1 for a report that did not decode, which must not be compared with real states
    // below.
    if (ecrState < 0)
        return VIMRAEXT_BAD_ANSWER;
    // Stricter than leftSale(): on these models only the idle state counts as cancelled, and the
    // main menu gives a wrong-state result.
    if (!t870)
        return ecrState == VIMRA_ECR_IDLE ? VIMRAEXT_OK : VIMRAEXT_WRONG_ECR_STATE;
    // The sale may already be over after the first key, and then no confirmation must be typed.
    if (leftSale(ecrState))
        return VIMRAEXT_OK;
    // Both conditions are needed before '1' is sent, as the key would otherwise go to a screen
    // that did not ask for it. A report still in the sale but with sale state 1 ends here.
    if (ecrState != VIMRA_ECR_SALE || saleState != kSaleAwaitingCancelConfirmation)
        return VIMRAEXT_WRONG_ECR_STATE;
    // The T870 asks to confirm the cancellation with '1'.
    if (const int32_t sent = typeKeysAndWait(device, timeoutMs, kCancelConfirmationContext, {Qt::Key_1}, &answer))
        return sent;
    // The new report has replaced the first one in answer. Only its ECR state counts now; the sale
    // state is not looked at again.
    const int32_t confirmedState = cancelAnswerState(answer, &saleState);
    if (confirmedState < 0)
        return VIMRAEXT_BAD_ANSWER;
    return leftSale(confirmedState) ? VIMRAEXT_OK : VIMRAEXT_WRONG_ECR_STATE;
}

}  // namespace vimraext
