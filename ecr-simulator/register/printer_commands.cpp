// Paper check, free-text slips and the external printer.
#include "sale_register.h"

#include <QList>

namespace sim {

namespace {

constexpr qint32 kPrinterNotOpen = 3;

const OptionDefinition kPrinterOptions[] = {
    {"no-paper", OptionKind::Flag, "0", "the printer reports that it has no paper"},
};
const OptionRegistration registerPrinterOptions(kPrinterOptions);

void handleCheckPaper(Command& command)
{
    command.out() << !command.reg().options().flag("no-paper");
}

void handlePrintSlip(Command& command)
{
    bool flag = false;
    QByteArray serializedLines;
    command.in() >> flag >> serializedLines;
    QDataStream lines(serializedLines);
    lines.setVersion(QDataStream::Qt_4_6);
    QList<QByteArray> slip;
    lines >> slip;
    const bool printed = lines.status() == QDataStream::Ok && !command.reg().options().flag("no-paper");
    command.reg().event(QString("slip %1").arg(slip.size()));
    // Each line as the paper would show it: the attribute byte in hex, then
    // the text, its line feeds written as "\n" to keep the event one line.
    for (const QByteArray& line : slip) {
        if (!line.isEmpty()) {
            command.reg().event(QString("slip-line %1 %2")
                                    .arg(uint8_t(line.at(0)), 2, 16, QChar('0'))
                                    .arg(QString::fromUtf8(line.mid(1)).replace('\n', "\\n")));
        }
    }
    command.out() << printed;
}

void handleExternalOpen(Command& command)
{
    saleRegister(command.reg()).externalPrinterOpen = true;
    command.out() << true;
}

void handleExternalClose(Command& command)
{
    command.noAnswer();
    saleRegister(command.reg()).externalPrinterOpen = false;
}

void handleExternalWrite(Command& command)
{
    SaleRegister& sale = saleRegister(command.reg());
    if (!sale.externalPrinterOpen) {
        command.out() << false << kPrinterNotOpen;
        return;
    }
    command.in() >> sale.externalPrinterData;
    command.out() << true;
}

// Reads back what was written last, at most the length asked for.
void handleExternalRead(Command& command)
{
    qint32 wanted = 0;
    command.in() >> wanted;
    const SaleRegister& sale = saleRegister(command.reg());
    if (!sale.externalPrinterOpen) {
        command.out() << false << kPrinterNotOpen;
        return;
    }
    command.out() << true << sale.externalPrinterData.left(wanted);
}

const CommandEntry kPrinterCommands[] = {
    {8, handleCheckPaper},     {13, handlePrintSlip},     {31, handleExternalOpen},
    {32, handleExternalClose}, {33, handleExternalWrite}, {34, handleExternalRead},
};
const CommandTableRegistration registerPrinterCommands(kPrinterCommands);

}  // namespace

}  // namespace sim
