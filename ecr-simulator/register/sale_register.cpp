/*
 * Computes the money of a receipt and carries it from opening to printing or cancellation.
 * openReceipt() empties the receipt kept in the register's SaleRegister, and totals() then derives
 * the sums afresh from the lines and payments on each call. finishReceipt() files a snapshot first
 * and leaves numbering and clearing to a delayed print step. The write functions put fields on the
 * stream in the fixed order in which they are read back.
 */
#include "sale_register.h"

#include <cmath>

namespace sim {

Section sectionOf(int number)
{
    static const Section kSections[] = {
        {"GIDA", 1},
        {"TEMIZLIK", 20},
        {"GIYIM", 10},
        {"KIRTASIYE", 20},
    };
    if (number >= 1 && number <= 4)
        return kSections[number - 1];
    return {QByteArray(), 0};
}

bool isDefinedSection(int number)
{
    return number >= 1 && number <= 4;
}

SaleTotals SaleRegister::totals() const
{
    SaleTotals totals;
    for (const SaleLine& line : lines) {
        const int rate = sectionOf(line.section).vatRate;
        totals.total += line.amount;
        // The amount includes VAT, so the tax share is rate / (100 + rate): 1200 at 20% holds 200.
        // Each line is rounded before summing.
        totals.vat += qint64(std::llround(double(line.amount) * rate / (100.0 + rate)));
    }
    totals.cash = cashPaid;
    totals.card = cardPaid;
    // Overpayment gives 0 here, not a negative amount.
    totals.toPay = qMax<qint64>(0, totals.total - cashPaid - cardPaid);
    totals.itemCount = lines.size();
    return totals;
}

SaleRegister& saleRegister(RegisterModel& reg)
{
    return reg.extension<SaleRegister>();
}

qint64 lineAmount(qint64 unitPrice, qint32 multiplier, qint32 discountRate, qint64 discountAmount)
{
    // The quantity is in thousandths: 250 at 1500 gives 375. A nonzero rate takes precedence over
    // discountAmount: 10% of 375 rounds to 38, leaving 337.
    const qint64 gross = qint64(std::floor(double(unitPrice) * multiplier / 1000.0 + 0.5));
    if (discountRate != 0)
        return gross - qint64(std::llround(double(gross) * discountRate / 100.0));
    return gross - discountAmount;
}

void writeTotals(QDataStream& out, const SaleTotals& totals)
{
    out << totals.total << totals.vat << totals.toPay << totals.cash << totals.card << totals.itemCount;
}

void writeSaleHeader(QDataStream& out, RegisterModel& reg, bool accepted)
{
    out << accepted << qint32(reg.ecrState()) << quint32(1) << qint32(reg.saleState()) << qint32(reg.saleMode());
}

bool waitingForInput(RegisterModel& reg)
{
    return reg.ecrState() == kSale && reg.saleState() == kWaitingForInput;
}

void openReceipt(RegisterModel& reg)
{
    SaleRegister& sale = saleRegister(reg);
    sale.lines.clear();
    sale.cashPaid = 0;
    sale.cardPaid = 0;
    sale.payments.clear();
    sale.acquirersUsed.clear();
    reg.setScreen(kSale, kWaitingForInput, 0);
}

void finishReceipt(RegisterModel& reg)
{
    SaleRegister& sale = saleRegister(reg);
    // Stored before the print step advances the number, since the key has to be this receipt's own
    // number.
    sale.finished.insert({reg.receiptNumber(), reg.zNumber()}, FinishedReceipt{sale.totals(), sale.payments});
    reg.setScreen(kSale, kDataFinalized, reg.saleMode());
    reg.after(reg.options().number("print-ms"), [&reg]() {
        // Announced before advancing, so the event names the finished receipt. A reset() during
        // printing drops this whole step.
        reg.event(QString("receipt %1 %2").arg(reg.receiptNumber()).arg(reg.zNumber()));
        reg.advanceReceiptNumber();
        saleRegister(reg).lines.clear();
        reg.setScreen(kMainMenu);
    });
}

// The receipt number is not advanced, so the next receipt takes the same one.
void cancelReceipt(RegisterModel& reg, int32_t restingState)
{
    SaleRegister& sale = saleRegister(reg);
    sale.lines.clear();
    sale.cashPaid = 0;
    sale.cardPaid = 0;
    sale.payments.clear();
    reg.setScreen(restingState);
}

}  // namespace sim
