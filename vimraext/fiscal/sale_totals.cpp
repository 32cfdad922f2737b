/*
 * Reads the parts that sale answers share, moving the reader forward so that the caller carries on
 * right behind them. readSaleLineHeader adds the WaitingForInput rule to readSaleHeader, and the
 * first failed read or check decides the result.
 */
#include "fiscal/sale_totals.h"

#include "fiscal/fiscal_common.h"

namespace vimraext {

bool readSaleTotals(AnswerReader& in, VimraEcrSaleTotals* totals)
{
    // The array order is the order of arrival, so amounts[2] is AmountToPay. Nothing is copied out
    // until the line count has decoded too.
    qint64 amounts[5] = {};
    qint32 itemCount = 0;
    for (qint64& amount : amounts) {
        if (!in.read(&amount))
            return false;
    }
    if (!in.read(&itemCount))
        return false;
    totals->TotalAmount = uint64_t(amounts[0]);
    totals->TotalVat = uint64_t(amounts[1]);
    totals->AmountToPay = uint64_t(amounts[2]);
    totals->CashPaymentAmount = uint64_t(amounts[3]);
    totals->CreditCardPaymentAmount = uint64_t(amounts[4]);
    totals->ItemCount = uint32_t(itemCount);
    return true;
}

int32_t readSaleHeader(AnswerReader& in, qint32* saleState)
{
    if (const int32_t accepted = readAccepted(in))
        return accepted;
    qint32 ecrState = 0;
    if (!in.read(&ecrState))
        return VIMRAEXT_BAD_ANSWER;
    if (ecrState != VIMRA_ECR_SALE)
        return VIMRAEXT_WRONG_ECR_STATE;
    QVector<qint32> saleStates;
    if (!in.read(&saleStates))
        return VIMRAEXT_BAD_ANSWER;
    // Has to precede first(), which needs a non-empty list.
    if (saleStates.isEmpty())
        return VIMRAEXT_WRONG_SALE_STATE;
    *saleState = saleStates.first();
    return VIMRAEXT_OK;
}

int32_t readSaleLineHeader(AnswerReader& in)
{
    qint32 saleState = 0;
    if (const int32_t header = readSaleHeader(in, &saleState))
        return header;
    if (saleState != VIMRA_SALE_WAITING_FOR_INPUT)
        return VIMRAEXT_WRONG_SALE_STATE;
    return VIMRAEXT_OK;
}

}  // namespace vimraext
