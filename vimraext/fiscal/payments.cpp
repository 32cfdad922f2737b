// Payments, end of sale and cancellation. Payments and the plain end of sale
// are typed on the ECR's keypad and not waited for: the caller follows the
// payment through the ECR state and the sale totals.
#include "base/frame.h"
#include "connection/ecr_messages.h"
#include "fiscal/fiscal_common.h"
#include "fiscal/key_input.h"
#include "fiscal/state_model.h"
#include "fiscal/validators.h"
#include "vimraext.h"

#include <cstring>

namespace vimraext {

namespace {

constexpr int32_t kEndWithInvoiceCommand = 14;
constexpr int32_t kReturnedItemsSlipCommand = 47;
constexpr int32_t kPaymentExtCommand = 49;
constexpr uint32_t kPaymentTypeWithOptions = 2;
constexpr uint32_t kMaxSlipType = 2;

// The ECR's payment key for a payment type, or 0 when the type is unknown or
// not offered by the model (types 3 to 5 exist only on the T870).
qint32 paymentKey(uint32_t paymentType, EcrModel model)
{
    static const qint32 kKeys[] = {Qt::Key_F10, Qt::Key_F11, Qt::Key_F12, Qt::Key_F13, Qt::Key_F14, Qt::Key_F15};
    const uint32_t available = model == EcrModel::T870 ? 6 : 3;
    return paymentType < available ? kKeys[paymentType] : 0;
}

int32_t addPayment(uint32_t paymentType, uint64_t amount)
{
    static const char* const kName = "vimraext_add_payment";
    setDetailCode(0);
    if (amount == 0)
        return recordResult(refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_AMOUNT), kName);
    // Six BCD bytes cannot type 10^12 hundredths or more; refuse rather than
    // type a different amount.
    QVector<qint32> keys = amountKeys(amount);
    if (keys.isEmpty())
        return recordResult(refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_AMOUNT), kName);
    if (const int32_t precondition = checkSalePrecondition(kFixedTimeoutMs, true))
        return precondition;
    const qint32 key = paymentKey(paymentType, activeModel());
    if (!key)
        return recordResult(refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_PAYMENT_TYPE), kName);
    keys.append(key);
    return recordResult(typeKeys(kSaleInputContext, keys), kName);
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

bool leftSale(int32_t ecrState) { return ecrState == VIMRA_ECR_IDLE || ecrState == VIMRA_ECR_MAIN_MENU; }

int32_t cancelSale(uint32_t timeoutMs)
{
    if (const int32_t precondition = checkSalePrecondition(timeoutMs, true))
        return precondition;
    const bool t870 = activeModel() == EcrModel::T870;
    const QVector<qint32> keys = t870 ? QVector<qint32>{Qt::Key_Escape} : QVector<qint32>{Qt::Key_C, Qt::Key_1};
    QByteArray answer;
    if (const int32_t sent = typeKeysAndWait(timeoutMs, kSaleInputContext, keys, &answer))
        return sent;
    int32_t saleState = 0;
    const int32_t ecrState = cancelAnswerState(answer, &saleState);
    if (ecrState < 0)
        return VIMRAEXT_BAD_ANSWER;
    if (!t870)
        return ecrState == VIMRA_ECR_IDLE ? VIMRAEXT_OK : VIMRAEXT_WRONG_ECR_STATE;
    if (leftSale(ecrState))
        return VIMRAEXT_OK;
    if (ecrState != VIMRA_ECR_SALE || saleState != kSaleAwaitingCancelConfirmation)
        return VIMRAEXT_WRONG_ECR_STATE;
    // The T870 asks to confirm the cancellation with '1'.
    if (const int32_t sent = typeKeysAndWait(timeoutMs, kCancelConfirmationContext, {Qt::Key_1}, &answer))
        return sent;
    const int32_t confirmedState = cancelAnswerState(answer, &saleState);
    if (confirmedState < 0)
        return VIMRAEXT_BAD_ANSWER;
    return leftSale(confirmedState) ? VIMRAEXT_OK : VIMRAEXT_WRONG_ECR_STATE;
}

// The text before the first zero within a fixed field.
QByteArray fieldText(const char* field, size_t size) { return QByteArray(field, int(strnlen(field, size))); }

int32_t checkInvoice(const VimraInvoiceInfo& invoice, const QByteArray& taxNumber, const QByteArray& invoiceNo)
{
    if (invoice.InvoiceType < 0 || invoice.InvoiceType > 2)
        return VIMRAEXT_DETAIL_BAD_INVOICE_TYPE;
    if (invoice.CustomerType < 0 || invoice.CustomerType > 1)
        return VIMRAEXT_DETAIL_BAD_CUSTOMER_TYPE;
    if (invoice.InvoiceMode < 1 || invoice.InvoiceMode > 2)
        return VIMRAEXT_DETAIL_BAD_INVOICE_MODE;
    if (invoice.InvoiceType == 0 && (invoiceNo.size() < 6 || invoiceNo.size() > 16))
        return VIMRAEXT_DETAIL_BAD_INVOICE_NO_LENGTH;
    if (invoice.CustomerType == 0 && !isAcceptedIdentityNumber(taxNumber))
        return VIMRAEXT_DETAIL_BAD_IDENTITY_NUMBER;
    if (invoice.CustomerType == 1 && !isValidTaxNumber(taxNumber))
        return VIMRAEXT_DETAIL_BAD_TAX_NUMBER;
    return 0;
}

}  // namespace

}  // namespace vimraext

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimraext_add_payment(uint32_t paymentType, uint64_t amount)
{
    ExportGuard guard("vimraext_add_payment");
    return addPayment(paymentType, amount);
}

VIMRAEXT_API int32_t vimraext_add_payment_ext(int32_t paymentType, uint64_t amount, int32_t option1, int32_t option2)
{
    static const char* const kName = "vimraext_add_payment_ext";
    ExportGuard guard(kName);
    if (uint32_t(paymentType) != kPaymentTypeWithOptions)
        return addPayment(uint32_t(paymentType), amount);
    setDetailCode(0);
    if (activeModel() == EcrModel::T410)
        return recordResult(VIMRAEXT_REFUSED, kName);
    if (const int32_t precondition = checkSalePrecondition(kFixedTimeoutMs, false))
        return recordResult(precondition, kName);
    Request request(kPaymentExtCommand);
    request << qint64(amount) << qint32(kPaymentTypeWithOptions) << qint32(option1) << qint32(option2);
    return recordResult(exchangeAccepted(kFixedTimeoutMs, request), kName);
}

VIMRAEXT_API int32_t vimraext_end_sale(uint32_t paymentType)
{
    static const char* const kName = "vimraext_end_sale";
    ExportGuard guard(kName);
    if (const int32_t precondition = checkSalePrecondition(kFixedTimeoutMs, true))
        return recordResult(precondition, kName);
    const qint32 key = paymentKey(paymentType, activeModel());
    if (!key)
        return recordResult(refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_PAYMENT_TYPE), kName);
    return recordResult(typeKeys(kSaleInputContext, {key}), kName);
}

VIMRAEXT_API int32_t vimraext_end_sale_with_invoice(const VimraInvoiceInfo* invoice)
{
    static const char* const kName = "vimraext_end_sale_with_invoice";
    ExportGuard guard(kName);
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    if (!invoice)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_INVOICE), kName);
    const QByteArray taxNumber = fieldText(invoice->TaxNumber, sizeof invoice->TaxNumber);
    const QByteArray invoiceNo = fieldText(invoice->InvoiceNo, sizeof invoice->InvoiceNo);
    if (const int32_t broken = checkInvoice(*invoice, taxNumber, invoiceNo))
        return recordResult(refuse(VIMRAEXT_INVALID_ARGUMENT, broken), kName);
    Request request(kEndWithInvoiceCommand);
    request << qint32(invoice->InvoiceType) << qint32(invoice->CustomerType) << invoiceNo << taxNumber
            << qint32(invoice->InvoiceMode) << (invoice->InvoiceFlag != 0);
    return recordResult(exchangeAccepted(kFixedTimeoutMs, request), kName);
}

VIMRAEXT_API int32_t vimraext_end_sale_with_returned_items_slip(uint32_t slipType)
{
    static const char* const kName = "vimraext_end_sale_with_returned_items_slip";
    TraceScope trace(kName);
    if (slipType > kMaxSlipType)
        return VIMRAEXT_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(state().apiLock);
    if (const int32_t precondition = checkSalePrecondition(kFixedTimeoutMs, false))
        return recordResult(precondition, kName);
    Request request(kReturnedItemsSlipCommand);
    request << qint32(slipType);
    return recordResult(sendWithoutAnswer(request), kName);
}

VIMRAEXT_API int32_t vimraext_cancel_sale(int32_t timeoutMs)
{
    ExportGuard guard("vimraext_cancel_sale");
    return cancelSale(uint32_t(timeoutMs));
}

}  // extern "C"
