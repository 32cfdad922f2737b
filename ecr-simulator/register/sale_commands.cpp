// Lines, deletions, medical contribution, sale and receipt data, VAT and
// acquirer data, invoices, returned-items slips and the payment with options.
#include "sale_register.h"

#include <QDate>

#include <cmath>

namespace sim {

namespace {

constexpr qint32 kReceiptExtValue = 7;

struct LineRequest {
    qint64 unitPrice = 0;
    qint32 multiplier = 0;
    qint32 discountRate = 0;
    qint64 discountAmount = 0;
    qint8 section = 0;
    QByteArray name;
    qint32 unit = 0;
};

// The order of these reads is the wire format. A field added or moved here shifts everything after
// it, including the next line of a handleAddItems() request.
QDataStream& operator>>(QDataStream& in, LineRequest& line)
{
    return in >> line.unitPrice >> line.multiplier >> line.discountRate >> line.discountAmount >> line.section
           >> line.name >> line.unit;
}

// Adds the line when the receipt waits for input and the section is defined;
// the line amount, or -1 when the line was refused.
qint64 addLine(RegisterModel& reg, const LineRequest& line)
{
    // Both conditions are tested before anything changes, so a refused line leaves the receipt as
    // it was.
    if (!waitingForInput(reg) || !isDefinedSection(line.section))
        return -1;
    const qint64 amount = lineAmount(line.unitPrice, line.multiplier, line.discountRate, line.discountAmount);
    saleRegister(reg).lines.append(SaleLine{amount, line.section, line.name, line.multiplier});
    return amount;
}

void handleAddItem(Command& command)
{
    LineRequest line;
    command.in() >> line;
    // The stream status comes first, so a request cut short never reaches addLine(). The totals
    // below are computed after the line is added and therefore include it; a refusal still sends
    // the current totals.
    const bool accepted = command.in().status() == QDataStream::Ok && addLine(command.reg(), line) >= 0;
    writeSaleHeader(command.out(), command.reg(), accepted);
    writeTotals(command.out(), saleRegister(command.reg()).totals());
}

// Adds all the lines or none. The whole request is read, then each section is checked, and only
// then is the first line added. With three lines of which the second names an undefined section,
// the receipt stays unchanged and the list of amounts is empty.
void handleAddItems(Command& command)
{
    quint16 count = 0;
    command.in() >> count;
    QVector<LineRequest> lines;
    // The status test ends the loop at the first failed read, so a large count with little data
    // behind it does not run to the end.
    for (quint16 i = 0; i < count && command.in().status() == QDataStream::Ok; ++i) {
        LineRequest line;
        command.in() >> line;
        lines.append(line);
    }
    QVector<qint64> amounts;
    bool accepted = command.in().status() == QDataStream::Ok && waitingForInput(command.reg());
    // Once false, accepted stays false for the remaining lines. Together with the
    // waitingForInput() test above, this covers addLine()'s own conditions in advance for the
    // whole batch.
    for (const LineRequest& line : lines) {
        if (!accepted || !isDefinedSection(line.section))
            accepted = false;
    }
    if (accepted) {
        for (const LineRequest& line : lines)
            amounts.append(addLine(command.reg(), line));
    }
    writeSaleHeader(command.out(), command.reg(), accepted);
    writeTotals(command.out(), saleRegister(command.reg()).totals());
    command.out() << amounts;
}

void handleDeleteItem(Command& command)
{
    RegisterModel& reg = command.reg();
    SaleRegister& sale = saleRegister(reg);
    qint32 index = sale.lines.size();  // without an index: the last line (lines count from 1)
    if (!command.fields().isEmpty())
        command.in() >> index;
    // On a receipt without lines the default index is 0, which the lower bound refuses. The bounds
    // also protect the remove() below, where index 2 takes out lines[1].
    const bool accepted = waitingForInput(reg) && index >= 1 && index <= sale.lines.size();
    if (accepted) {
        sale.lines.remove(index - 1);
        // Deleting the last remaining line cancels the receipt and does not leave an empty one
        // open. The header and totals are written afterwards, so they describe the state after the
        // cancellation.
        if (sale.lines.isEmpty())
            cancelReceipt(reg, kMainMenu);
    }
    writeSaleHeader(command.out(), reg, accepted);
    writeTotals(command.out(), sale.totals());
}

void handleMedicalContribution(Command& command)
{
    qint64 amount = 0;
    command.in() >> amount;
    writeSaleHeader(command.out(), command.reg(), waitingForInput(command.reg()));
}

void handleSaleState(Command& command)
{
    RegisterModel& reg = command.reg();
    // Reported as accepted on any screen, since asking for the state does not need a receipt that
    // waits for input.
    writeSaleHeader(command.out(), reg, true);
    writeTotals(command.out(), saleRegister(reg).totals());
    // The receipt's date as the register's clock shows it, yyyyMMdd.
    command.out() << qint32(reg.receiptNumber()) << qint32(reg.zNumber()) << qint32(reg.receiptNumber())
                  << qint32(QDate::currentDate().toString("yyyyMMdd").toInt());
}

// Writes a 32-bit count, then each amount after its number, counting from 1: {500, 250} goes out
// as 2, 1, 500, 2, 250. An empty list is just the count 0.
void writePairs(QDataStream& out, const QVector<qint64>& amounts)
{
    out << quint32(amounts.size());
    for (int i = 0; i < amounts.size(); ++i)
        out << qint32(i + 1) << amounts[i];
}

void handleReceiptData(Command& command)
{
    qint32 receiptNo = 0;
    qint32 zNo = 0;
    bool extended = false;
    command.in() >> receiptNo >> zNo;
    // The flag is optional; a request that ends after the two numbers gets the short form with the
    // totals only.
    if (!command.in().atEnd())
        command.in() >> extended;
    const auto& finished = saleRegister(command.reg()).finished;
    // The key order is receipt number, then Z number, as in the request. Swapping them would still
    // compile but find the wrong receipt or none.
    const auto found = finished.constFind({uint32_t(receiptNo), uint32_t(zNo)});
    const bool known = found != finished.constEnd();
    QDataStream& out = command.out();
    out << known;
    if (!known)
        return;
    const SaleTotals& totals = found->totals;
    if (!extended) {
        writeTotals(out, totals);
        return;
    }
    out << kReceiptExtValue << totals.total << totals.vat << totals.toPay << totals.cash << totals.card;
    writePairs(out, found->payments);
    out << qint64(0);
    writePairs(out, {});
    // One record per payment: its number as a single byte, its amount, and the item count of the
    // whole receipt, which is therefore the same in each record.
    for (int i = 0; i < found->payments.size(); ++i)
        out << quint8(i + 1) << found->payments[i] << qint32(totals.itemCount);
}

void handleTransactionAmounts(Command& command)
{
    command.out() << saleRegister(command.reg()).payments;
}

void handleVatData(Command& command)
{
    // The map is sorted by section, so the three lists sent below share one order and entry i of
    // each belongs to the same section. Two sections with the same rate remain separate entries.
    QMap<int, QPair<qint64, qint64>> bySection;  // section -> (VAT, gross)
    for (const SaleLine& line : saleRegister(command.reg()).lines) {
        const int rate = sectionOf(line.section).vatRate;
        auto& sums = bySection[line.section];
        // Amounts include VAT, so the tax is amount * rate / (100 + rate): 11800 at 18 gives 1800.
        // Rounding happens per line, before summing: two lines of 3 at 18 give 0 each, while a
        // single line of 6 would give 1.
        sums.first += qint64(std::llround(double(line.amount) * rate / (100.0 + rate)));
        sums.second += line.amount;
    }
    QVector<qint32> rates;
    QVector<qint64> vat;
    QVector<qint64> gross;
    for (auto it = bySection.cbegin(); it != bySection.cend(); ++it) {
        rates.append(sectionOf(it.key()).vatRate);
        vat.append(it->first);
        gross.append(it->second);
    }
    command.out() << rates << vat << gross;
}

void handleActiveAcquirers(Command& command)
{
    // Fixed lists, independent of the sale. The 3 is the acquirer that an approved card payment
    // records in key_commands.cpp.
    command.out() << QVector<qint32>{1, 3, 5} << QVector<qint32>{7, 9};
}

void handleAcquirersOfSale(Command& command)
{
    // Holds one entry per approved card payment, so two such payments list the same acquirer
    // twice.
    command.out() << saleRegister(command.reg()).acquirersUsed;
}

// Ending with an invoice or a returned-items slip settles what is left.
void settleAndFinish(RegisterModel& reg)
{
    SaleRegister& sale = saleRegister(reg);
    // Read before cashPaid changes, because toPay shrinks as cash is booked. With 1000 due and 400
    // already paid by card, 600 is booked as cash and payments becomes 400, 600.
    const qint64 rest = sale.totals().toPay;
    sale.cashPaid += rest;
    sale.payments.append(rest);
    finishReceipt(reg);
}

void handleEndWithInvoice(Command& command)
{
    // Decided before settling, so the answer does not depend on the state finishReceipt() leaves
    // behind. A receipt without lines is refused.
    const bool accepted = waitingForInput(command.reg()) && !saleRegister(command.reg()).lines.isEmpty();
    if (accepted)
        settleAndFinish(command.reg());
    command.out() << accepted;
}

void handleReturnedItemsSlip(Command& command)
{
    // The caller gets no reply, whether or not the receipt was finished.
    command.noAnswer();
    if (waitingForInput(command.reg()))
        settleAndFinish(command.reg());
}

void handlePaymentWithOptions(Command& command)
{
    qint64 amount = 0;
    command.in() >> amount;
    command.out() << (waitingForInput(command.reg()) && amount > 0);
}

// The handlers are local to this file, so a row here is what makes one reachable by its command
// code.
const CommandEntry kSaleCommands[] = {
    {4, handleAddItem},
    {5, handleDeleteItem},
    {6, handleSaleState},
    {7, handleReceiptData},
    {9, handleMedicalContribution},
    {14, handleEndWithInvoice},
    {16, handleAddItems},
    {19, handleActiveAcquirers},
    {20, handleAcquirersOfSale},
    {29, handleTransactionAmounts},
    {30, handleVatData},
    {47, handleReturnedItemsSlip},
    {49, handlePaymentWithOptions},
};
// Constructed during static initialisation; no other code here refers to it by name.
const CommandTableRegistration registerSaleCommands(kSaleCommands);

}  // namespace

}  // namespace sim
