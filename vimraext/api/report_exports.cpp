// The report exports: X and Z reports, report texts, ERU copies, Z and slip
// numbers, and the ECR's dates.
#include "base/export_table.h"
#include "fiscal/reports.h"

using namespace vimraext;

extern "C" {

// The flag false selects the X report and true, below, the Z report. The frame checks no readiness
// for either, so that is left to printReport.
VIMRAEXT_API int32_t vimraext_x_report(void) noexcept
{
    return runExport(exports::vimraext_x_report, [](const ExportDevice& device) { return printReport(device, false); });
}

// Both reports run in the step "printReport"; in the trace, the outer scope tells a Z report from
// an X report.
VIMRAEXT_API int32_t vimraext_z_report(void) noexcept
{
    return runExport(exports::vimraext_z_report, [](const ExportDevice& device) { return printReport(device, true); });
}

// The frame asks for a device record with a serial number and for a connection, through
// knownDeviceCheckLocked(true), not for the Paired check most other report exports use. The step
// is named "getZReportData" for X data too.
VIMRAEXT_API int32_t vimraext_x_data(int32_t timeoutMs, int16_t number, char* text, int32_t* length) noexcept
{
    return runExport(exports::vimraext_x_data, [&](const ExportDevice& device) {
        return readXReportText(device, uint32_t(timeoutMs), number, text, length);
    });
}

VIMRAEXT_API int32_t vimraext_z_data(int32_t timeoutMs, int16_t number, char* text, int32_t* length) noexcept
{
    return runExport(exports::vimraext_z_data, [&](const ExportDevice& device) {
        return readZReportText(device, uint32_t(timeoutMs), number, text, length);
    });
}

// The table entry only resets the detail code, so that a wrong range of Z numbers is refused
// before readiness is looked at. Changing it to KnownConnected would reverse which failure the
// caller gets.
VIMRAEXT_API int32_t vimraext_fm_data_z_no(int32_t timeoutMs, uint16_t firstZ, uint16_t lastZ, char* text,
                                           int32_t* length) noexcept
{
    return runExport(exports::vimraext_fm_data_z_no, [&](const ExportDevice& device) {
        return readFiscalMemoryByZNumbers(device, uint32_t(timeoutMs), firstZ, lastZ, text, length);
    });
}

// Here the frame checks readiness first, so with no connection the call fails before either date
// is examined.
VIMRAEXT_API int32_t vimraext_fm_data_date(int32_t timeoutMs, int32_t firstDate, int32_t lastDate, char* text,
                                           int32_t* length) noexcept
{
    return runExport(exports::vimraext_fm_data_date, [&](const ExportDevice& device) {
        return readFiscalMemoryByDates(device, uint32_t(timeoutMs), firstDate, lastDate, text, length);
    });
}

// All three numbers are uint16_t, so a changed order would compile unnoticed; the Z number has to
// stay in the middle.
VIMRAEXT_API int32_t vimraext_print_eru_copy(int32_t timeoutMs, uint16_t firstNo, uint16_t zNo,
                                             uint16_t thirdNo) noexcept
{
    return runExport(exports::vimraext_print_eru_copy, [&](const ExportDevice& device) {
        return printEruCopy(device, uint32_t(timeoutMs), firstNo, zNo, thirdNo);
    });
}

VIMRAEXT_API int32_t vimraext_current_z(int32_t timeoutMs, int32_t* zNo) noexcept
{
    return runExport(exports::vimraext_current_z,
                     [&](const ExportDevice& device) { return readCurrentZ(device, uint32_t(timeoutMs), zNo); });
}

VIMRAEXT_API int32_t vimraext_current_slip_no(int32_t timeoutMs, int32_t* slipNo) noexcept
{
    return runExport(exports::vimraext_current_slip_no, [&](const ExportDevice& device) {
        return readCurrentSlipNo(device, uint32_t(timeoutMs), slipNo);
    });
}

// This export and vimraext_ecr_datetime share the step "get_datetime_impl" and write their ERROR
// line under that name; the enclosing trace scope shows which one failed.
VIMRAEXT_API int32_t vimraext_last_z_datetime(int32_t timeoutMs, uint32_t* dateTime) noexcept
{
    return runExport(exports::vimraext_last_z_datetime, [&](const ExportDevice& device) {
        return readLastZDateTime(device, uint32_t(timeoutMs), dateTime);
    });
}

VIMRAEXT_API int32_t vimraext_ecr_datetime(int32_t timeoutMs, uint32_t* dateTime) noexcept
{
    return runExport(exports::vimraext_ecr_datetime, [&](const ExportDevice& device) {
        return readEcrDateTime(device, uint32_t(timeoutMs), dateTime);
    });
}

}  // extern "C"
