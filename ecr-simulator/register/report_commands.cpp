// X and Z reports, report texts (sent compressed), ERU copies, Z and slip
// numbers, and the register's clock.
#include "sale_register.h"

#include <QDateTime>

namespace sim {

namespace {

constexpr qint8 kZReportData = 0;
constexpr qint8 kXReportData = 1;
constexpr qint32 kNoSuchReport = 17;
constexpr qint32 kEcrClockSeconds = 1765800000;

// Builds a heading and 20 numbered filler lines. The result is never empty, which lets
// handleReportData() use an empty text to mean that no report exists.
QByteArray reportText(const char* title, uint32_t number)
{
    QByteArray text = QByteArray(title) + " " + QByteArray::number(number) + "\n";
    for (int line = 1; line <= 20; ++line)
        text += "SATIR " + QByteArray::number(line) + " ............................ 0,00\n";
    return text;
}

void handlePrintReport(Command& command)
{
    bool zReport = false;
    command.in() >> zReport;
    RegisterModel& reg = command.reg();
    const int32_t screen = reg.ecrState();
    // A register that demands a Z report accepts that report but still refuses an X report.
    const bool accepted = screen == kIdle || screen == kMainMenu || (zReport && screen == kZReportRequired);
    command.out() << accepted;
    if (!accepted)
        return;
    reg.event(zReport ? QString("z-report %1").arg(reg.zNumber()) : QString("x-report"));
    if (zReport) {
        SaleRegister& sale = saleRegister(reg);
        // Text and time are stored before closeZPeriod(), so the report is filed under the same Z
        // number the event has just announced.
        sale.zReportTexts.insert(reg.zNumber(), reportText("Z RAPORU", reg.zNumber()));
        sale.lastZSeconds = uint32_t(QDateTime::currentSecsSinceEpoch());
        reg.closeZPeriod();
    }
    reg.setScreen(kReports);
    // While kReports is showing, another print command is refused. The register then lands on the
    // main menu, even if the report was started from the idle screen.
    reg.after(reg.options().number("print-ms"), [&reg]() { reg.setScreen(kMainMenu); });
}

void handleReportData(Command& command)
{
    qint8 kind = -1;
    command.in() >> kind;
    QByteArray text;
    if (kind == kXReportData) {
        qint16 number = 0;
        command.in() >> number;
        text = reportText("X RAPORU", uint16_t(number));
    } else if (kind == kZReportData) {
        qint16 number = 0;
        command.in() >> number;
        // The number travels as a signed 16-bit value, so the cast restores the upper half: 40000
        // arrives as -25536 and is looked up as 40000 again. A Z number without a stored report
        // gives an empty text.
        text = saleRegister(command.reg()).zReportTexts.value(uint16_t(number));
    } else {
        text = reportText("MALI HAFIZA RAPORU", command.reg().zNumber());
    }
    // Checked after the text is chosen, so a request cut short is refused even when a text was
    // built for it.
    const bool found = !text.isEmpty() && command.in().status() == QDataStream::Ok;
    command.out() << found;
    // qCompress() puts the uncompressed length in four bytes before the zlib data, the form
    // qUncompress() expects.
    if (found)
        command.out() << qCompress(text);
    else
        command.out() << kNoSuchReport;
}

void handleEruCopy(Command& command)
{
    qint16 first = 0;
    qint16 zNo = 0;
    qint16 third = 0;
    command.in() >> first >> zNo >> third;
    command.reg().event(
        QString("eru-copy z=%1 first=%2 third=%3").arg(uint16_t(zNo)).arg(uint16_t(first)).arg(uint16_t(third)));
    command.out() << true;
}

void handleCurrentZ(Command& command)
{
    command.out() << true << qint32(command.reg().zNumber());
}

void handleCurrentSlipNo(Command& command)
{
    command.out() << true << qint32(command.reg().receiptNumber());
}

void handleLastZDateTime(Command& command)
{
    // Only the seconds are sent, without the leading true that the Z and slip number replies
    // carry.
    command.out() << qint32(saleRegister(command.reg()).lastZSeconds);
}

void handleEcrDateTime(Command& command)
{
    command.out() << kEcrClockSeconds;
}

const CommandEntry kReportCommands[] = {
    {11, handlePrintReport}, {12, handleCurrentZ}, {17, handleLastZDateTime}, {18, handleEcrDateTime},
    {35, handleReportData},  {42, handleEruCopy},  {44, handleCurrentSlipNo},
};
const CommandTableRegistration registerReportCommands(kReportCommands);

}  // namespace

}  // namespace sim
