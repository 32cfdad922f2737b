// The simulated register's receipt: lines, totals with VAT by section,
// payments, finished receipts and the settings the fiscal commands read and
// change. One SaleRegister per RegisterModel (its extension), so reset()
// starts it afresh.
#pragma once

#include "../register_model.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

namespace sim {

// A department: sections 1 to 4 are defined, 5 to 8 exist but are not.
struct Section {
    QByteArray name;
    int32_t vatRate;  // percent; 0 with an empty name for an undefined section
};
Section sectionOf(int number);
bool isDefinedSection(int number);

struct SaleLine {
    qint64 amount;  // after discount, VAT included
    int section;
    QByteArray name;  // as the library sent it (shown on the control page)
    qint32 quantity;  // thousandths
};

struct SaleTotals {
    qint64 total = 0;
    qint64 vat = 0;
    qint64 toPay = 0;
    qint64 cash = 0;
    qint64 card = 0;
    qint32 itemCount = 0;
};

struct FinishedReceipt {
    SaleTotals totals;
    QVector<qint64> payments;
};

struct SaleRegister {
    QVector<SaleLine> lines;
    qint64 cashPaid = 0;
    qint64 cardPaid = 0;
    QVector<qint64> payments;  // every payment of the open receipt, in order
    QVector<qint32> acquirersUsed;
    QMap<QPair<uint32_t, uint32_t>, FinishedReceipt> finished;  // (receipt, Z) -> receipt
    QMap<uint32_t, QByteArray> zReportTexts;                    // Z number -> report text
    uint32_t lastZSeconds = 1700000000;

    bool keysBlocked = false;
    QString cashierName;
    qint32 saleType = 1;
    qint64 saleLimit = 10000000;
    qint8 firstInvoiceType = 0;
    qint8 secondInvoiceType = 1;
    bool externalPrinterOpen = false;
    QByteArray externalPrinterData;

    SaleTotals totals() const;
};

SaleRegister& saleRegister(RegisterModel& reg);

// Line amount: price × quantity / 1000 rounded, less the discount.
qint64 lineAmount(qint64 unitPrice, qint32 multiplier, qint32 discountRate, qint64 discountAmount);

void writeTotals(QDataStream& out, const SaleTotals& totals);
// accepted, ECR state, the sale-state list, sale mode: how sale answers begin.
void writeSaleHeader(QDataStream& out, RegisterModel& reg, bool accepted);
bool waitingForInput(RegisterModel& reg);

// A fresh receipt on the sale screen.
void openReceipt(RegisterModel& reg);
// The receipt is paid: stored under its number, the next number, main menu
// after printing.
void finishReceipt(RegisterModel& reg);
// The receipt is dropped and the register shows restingState.
void cancelReceipt(RegisterModel& reg, int32_t restingState);

}  // namespace sim
