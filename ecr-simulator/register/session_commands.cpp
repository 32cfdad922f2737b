// Login and logout, cashier name, keypad blocking, sale type and limit,
// invoice types and section definitions.
#include "sale_register.h"

namespace sim {

namespace {

// completeLogin() has to run first because it changes the screen. The state test runs only if the
// register was not on the login screen, so false is answered just for the two sale screens.
void handleLogin(Command& command)
{
    RegisterModel& reg = command.reg();
    // A login outside a receipt is accepted; on the login screen it also
    // moves the register on.
    const bool accepted = reg.completeLogin() || (reg.ecrState() != kSale && reg.ecrState() != kSaleWithInvoice);
    command.out() << accepted;
}

void handleLogout(Command& command)
{
    const bool accepted = command.reg().logout();
    // A refused logout, as during a sale, leaves the screen alone and announces nothing.
    if (accepted) {
        command.reg().event("logout");
    }
    command.out() << accepted;
}

void handleCashierName(Command& command)
{
    QString name;
    command.in() >> name;
    // The stream status is tested before storing, so a request cut short keeps the previous
    // cashier name and is answered with false.
    const bool accepted = command.in().status() == QDataStream::Ok;
    if (accepted) {
        saleRegister(command.reg()).cashierName = name;
        command.reg().event("cashier " + name);
    }
    command.out() << accepted;
}

void handleBlockKeys(Command& command)
{
    command.noAnswer();
    // Stays false when the request carries no field, which unblocks the keys.
    bool blocked = false;
    command.in() >> blocked;
    saleRegister(command.reg()).keysBlocked = blocked;
    command.reg().event(QString("keys-blocked %1").arg(blocked ? 1 : 0));
}

void handleKeyBlockingStatus(Command& command)
{
    command.out() << saleRegister(command.reg()).keysBlocked;
}

void handleSaleType(Command& command)
{
    // The leading true is the accepted flag; the sale limit and key blocking answers have no such
    // flag and start with the value itself.
    command.out() << true << saleRegister(command.reg()).saleType;
}

void handleSetSaleType(Command& command)
{
    command.in() >> saleRegister(command.reg()).saleType;
    command.out() << true;
}

void handleSaleLimit(Command& command)
{
    command.out() << saleRegister(command.reg()).saleLimit;
}

void handleSetSaleLimit(Command& command)
{
    command.noAnswer();
    command.in() >> saleRegister(command.reg()).saleLimit;
}

void handleInvoiceTypes(Command& command)
{
    const SaleRegister& sale = saleRegister(command.reg());
    // Two single bytes, first type then second, the same order in which handleSetInvoiceTypes()
    // reads them.
    command.out() << sale.firstInvoiceType << sale.secondInvoiceType;
}

void handleSetInvoiceTypes(Command& command)
{
    command.noAnswer();
    SaleRegister& sale = saleRegister(command.reg());
    command.in() >> sale.firstInvoiceType >> sale.secondInvoiceType;
}

void handleSectionData(Command& command)
{
    // The section travels as one signed byte. Section 3 is answered with GIYIM and 10; a number
    // outside 1 to 4, negatives included, with an empty name and rate 0.
    qint8 number = 0;
    command.in() >> number;
    const Section section = sectionOf(number);
    command.out() << section.name << section.vatRate;
}

const CommandEntry kSessionCommands[] = {
    {1, handleLogin},         {2, handleLogout},           {10, handleSectionData},       {15, handleSaleLimit},
    {21, handleCashierName},  {23, handleBlockKeys},       {24, handleKeyBlockingStatus}, {28, handleSaleType},
    {43, handleSetSaleLimit}, {45, handleSetInvoiceTypes}, {46, handleInvoiceTypes},      {48, handleSetSaleType},
};
const CommandTableRegistration registerSessionCommands(kSessionCommands);

}  // namespace

}  // namespace sim
