// The key-input command (code 3): the library presses keys on the register's
// keypad. The register opens a receipt, takes payments typed as an amount and
// a payment key, ends or cancels the sale, and answers with its state report.
#include "sale_register.h"

#include <QVector>

namespace sim {

namespace {

constexpr qint32 kKeyEscape = 0x01000000;
constexpr qint32 kKeyEnter = 0x01000005;
constexpr qint32 kKeyF10 = 0x01000039;
constexpr qint32 kKeyF15 = 0x0100003E;
constexpr int kCardOwnAcquirer = 3;

QVector<qint32> keysOf(const char* text)
{
    QVector<qint32> keys;
    for (const char* c = text; *c; ++c)
        keys.append(qint32(*c));
    return keys;
}

// The start-of-sale keys the register accepts on its current screen.
bool opensReceipt(const RegisterModel& reg, const QVector<qint32>& keys)
{
    const bool idle = reg.ecrState() == kIdle;
    if (reg.model() == Model::T870) {
        return keys == keysOf("31") || (idle ? keys.isEmpty() : keys == QVector<qint32>{kKeyEnter});
    }
    return keys == (idle ? keysOf("E") : keysOf("EE")) || keys == (idle ? keysOf("M3") : keysOf("3"));
}

bool isPaymentKey(qint32 key, Model model)
{
    const qint32 last = model == Model::T870 ? kKeyF15 : kKeyF10 + 2;
    return key >= kKeyF10 && key <= last;
}

// "123,45" typed as keys before the payment key: the amount in hundredths, or
// -1 when the keys are not an amount.
qint64 typedAmount(const QVector<qint32>& keys)
{
    const int comma = keys.indexOf(',');
    if (comma < 1 || keys.size() - comma != 3)
        return -1;
    qint64 amount = 0;
    for (int i = 0; i < keys.size(); ++i) {
        if (i == comma)
            continue;
        if (keys[i] < '0' || keys[i] > '9')
            return -1;
        amount = amount * 10 + (keys[i] - '0');
    }
    return amount;
}

void settleCash(RegisterModel& reg, qint64 amount)
{
    SaleRegister& sale = saleRegister(reg);
    sale.cashPaid += amount;
    sale.payments.append(amount);
    if (sale.totals().toPay == 0)
        finishReceipt(reg);
}

// Card payment: card check, the payment application, then the outcome the
// tests chose; an approved payment prints the merchant slip first.
void startCardPayment(RegisterModel& reg, qint64 amount)
{
    const QString outcome = reg.options().text("card-outcome");
    if (outcome == "never-started") {
        reg.event("card never-started");
        return;
    }
    const int stepMs = reg.options().number("card-ms");
    reg.setScreen(kInsertedCardCheck);
    reg.after(stepMs, [&reg, amount, outcome, stepMs]() {
        reg.setScreen(kPaymentApplicationActive);
        reg.after(stepMs, [&reg, amount, outcome, stepMs]() {
            reg.event("card " + outcome);
            if (outcome == "decline") {
                reg.setScreen(kSale, kWaitingForInput, 0);
                return;
            }
            if (outcome == "device-cancelled") {
                reg.setScreen(kSaleWithCardPaymentCanceled);
                reg.after(stepMs, [&reg]() { reg.setScreen(kSale, kWaitingForInput, 0); });
                return;
            }
            SaleRegister& sale = saleRegister(reg);
            sale.cardPaid += amount;
            sale.payments.append(amount);
            sale.acquirersUsed.append(kCardOwnAcquirer);
            reg.setScreen(kPrintingMerchantSlip);
            reg.after(reg.options().number("print-ms"), [&reg]() {
                if (saleRegister(reg).totals().toPay == 0)
                    finishReceipt(reg);
                else
                    reg.setScreen(kSale, kWaitingForInput, 0);
            });
        });
    });
}

void pay(RegisterModel& reg, int paymentType, qint64 amount)
{
    const qint64 toPay = saleRegister(reg).totals().toPay;
    if (toPay == 0 || amount <= 0)
        return;
    if (paymentType == 0 || paymentType == 2) {
        startCardPayment(reg, qMin(amount, toPay));
        return;
    }
    settleCash(reg, amount);
}

void pressInSale(RegisterModel& reg, const QVector<qint32>& keys)
{
    const bool t870 = reg.model() == Model::T870;
    if (reg.saleState() == 3) {
        if (keys == keysOf("1"))
            cancelReceipt(reg, kMainMenu);
        else
            reg.setScreen(kSale, kWaitingForInput, 0);
        return;
    }
    if (!waitingForInput(reg) || keys.isEmpty())
        return;
    // A receipt that carries a payment is not cancelled: the money booked
    // on it would vanish from the register while it is in the drawer or on
    // the customer's card. The cancel keys are ignored and the sale stays.
    const bool moneyBooked = !saleRegister(reg).payments.isEmpty();
    if (t870 && keys == QVector<qint32>{kKeyEscape}) {
        if (!moneyBooked)
            reg.setScreen(kSale, 3, reg.saleMode());
        return;
    }
    if (!t870 && keys == keysOf("C1")) {
        if (!moneyBooked)
            cancelReceipt(reg, kIdle);
        return;
    }
    if (!isPaymentKey(keys.last(), reg.model()))
        return;
    const int paymentType = keys.last() - kKeyF10;
    const QVector<qint32> amountKeys = keys.mid(0, keys.size() - 1);
    // The payment key alone ends the sale: the rest is paid with that key.
    const qint64 amount = amountKeys.isEmpty() ? saleRegister(reg).totals().toPay : typedAmount(amountKeys);
    pay(reg, paymentType, amount);
}

void handleKeyInput(Command& command)
{
    qint32 contextEcrState = 0;
    qint32 contextSaleState = 0;
    qint32 contextSaleMode = 0;
    QVector<qint32> keys;
    bool answerWanted = false;
    command.in() >> contextEcrState >> contextSaleState >> contextSaleMode >> keys >> answerWanted;
    RegisterModel& reg = command.reg();
    if (command.in().status() == QDataStream::Ok) {
        const int32_t screen = reg.ecrState();
        if ((screen == kIdle || screen == kMainMenu) && opensReceipt(reg, keys))
            openReceipt(reg);
        else if (screen == kSale)
            pressInSale(reg, keys);
    }
    if (!answerWanted) {
        command.noAnswer();
        return;
    }
    writeStateReport(command.out(), reg.screen());
}

const CommandEntry kKeyCommands[] = {
    {3, handleKeyInput},
};
const CommandTableRegistration registerKeyCommands(kKeyCommands);

}  // namespace

}  // namespace sim
