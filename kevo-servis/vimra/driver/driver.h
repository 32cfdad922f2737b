// The binding to the device library: loads the library by its plain file
// name on first use, resolves each export by name on its first call, and
// converts the service's values into the library's arguments and records.
// It holds no device state and takes no locks; the device manager
// serialises every call.
#pragma once

#include "vimra/driver/layer.h"

#include "vimra/driver/device_driver.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

// The library's exports the binding calls, one per line. Each name is at once
// the slot of the binding's export table, the name looked up at run time and,
// through the public header's declaration, the type the address is called as.
#define KEVO_DRIVER_EXPORTS(X)                                                                                         \
    X(vimraext_initialize)                                                                                             \
    X(vimraext_set_active_device)                                                                                      \
    X(vimraext_login)                                                                                                  \
    X(vimraext_set_cashier_name)                                                                                       \
    X(vimraext_ecr_sale_state)                                                                                         \
    X(vimraext_sale_state)                                                                                             \
    X(vimraext_block_ecr_keys)                                                                                         \
    X(vimraext_unblock_ecr_keys)                                                                                       \
    X(vimraext_start_sale)                                                                                             \
    X(vimraext_add_sale_item)                                                                                          \
    X(vimraext_add_payment)                                                                                            \
    X(vimraext_end_sale)                                                                                               \
    X(vimraext_cancel_sale)                                                                                            \
    X(vimraext_receipt_data)                                                                                           \
    X(vimraext_section_data)                                                                                           \
    X(vimraext_error_detail)                                                                                           \
    X(vimraext_close)                                                                                                  \
    X(vimraext_z_report)                                                                                               \
    X(vimraext_set_ecr_state_callback)                                                                                 \
    X(vimraext_x_report)                                                                                               \
    X(vimraext_x_data)                                                                                                 \
    X(vimraext_z_data)                                                                                                 \
    X(vimraext_fm_data_z_no)                                                                                           \
    X(vimraext_fm_data_date)                                                                                           \
    X(vimraext_print_eru_copy)                                                                                         \
    X(vimraext_printer_set_encoding)                                                                                   \
    X(vimraext_printer_add_text)                                                                                       \
    X(vimraext_printer_add_justified_text)                                                                             \
    X(vimraext_printer_add_line_feed)                                                                                  \
    X(vimraext_print_slip)                                                                                             \
    X(vimraext_current_z)                                                                                              \
    X(vimraext_current_slip_no)                                                                                        \
    X(vimraext_last_z_datetime)                                                                                        \
    X(vimraext_ecr_datetime)                                                                                           \
    X(vimraext_ecr_key_blocking_status)                                                                                \
    X(vimraext_check_printer_paper)                                                                                    \
    X(vimraext_ecr_serialno)                                                                                           \
    X(vimraext_logout)

namespace kevo {

// Result code of a call that could not reach the library (file or export
// missing): "not ready", detail 0. The loader's reason goes to the log.
constexpr int32_t kLibraryUnavailable = VIMRAEXT_NOT_READY;

class Driver : public DeviceDriver {
public:
    // Nothing is loaded here; creation always succeeds. The default file name
    // is the platform's name of the device library.
    Driver();
    explicit Driver(std::string libraryFile);
    ~Driver() override;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    CallResult Connect(const std::string& serialNo, const std::string& listenIp, int32_t port) override;
    CallResult Login(const std::string& cashierName) override;
    EcrSaleStateAnswer GetEcrAndSaleState() override;
    FullSaleStateAnswer GetFullSaleState() override;
    ReceiptDataAnswer GetReceiptData(const VimraReceiptInfo& receipt) override;
    SectionDataAnswer GetSectionData(uint8_t section) override;
    CallResult StartSale() override;
    CallResult AddSaleItem(uint8_t section, double price, double quantity, const std::string& name) override;
    CallResult AddPaymentCents(int32_t paymentType, uint64_t amountCents) override;
    CallResult EndSale(int32_t paymentType) override;
    CallResult CancelSale() override;
    CallResult ZReport() override;
    CallResult BlockEcrKeys() override;
    CallResult UnblockEcrKeys() override;
    void Close() override;
    void SetStateReportHandler(StateReportHandler onReport) override;

    // What the binding sees of the device, for the live event stream: every
    // state the ECR reports or a state query answers, and the link's changes
    // ("lost" at the first lost-link code, "connecting" at each connection
    // attempt, then "up" or "failed" with its codes), and each payment the
    // ECR accepted (its payment key pressed). Set before the first call;
    // called on the library's worker thread and the callers' threads.
    struct Observer {
        std::function<void(int32_t ecrState, int32_t saleState)> screen;
        std::function<void(const char* change, int32_t code, int32_t detail)> link;
        std::function<void()> paymentAdded;
    };
    void setObserver(Observer observer);
    CallResult XReport() override;
    TextAnswer GetReportText(const ReportQuery& query) override;
    CallResult PrintReceiptCopy(uint16_t zNo, uint16_t receiptNo) override;
    CallResult PrintSlip(const std::vector<SlipLine>& lines) override;
    NumberAnswer CurrentZNo() override;
    NumberAnswer CurrentSlipNo() override;
    NumberAnswer LastZDateTime() override;
    NumberAnswer EcrDateTime() override;
    NumberAnswer KeysBlocked() override;
    CallResult CheckPaper() override;
    TextAnswer SerialNo() override;
    CallResult Logout() override;
    CallResult SetCashierName(const std::string& name) override;
    // The detail code of the last failed call; 0 when the export is missing.
    int32_t GetErrorDetail();

    // The sale line record the binding sends for one line.
    static VimraEcrSaleItem makeSaleItemRecord(uint8_t section, double price, double quantity, const std::string& name);

private:
    // One slot of the export table per export in KEVO_DRIVER_EXPORTS, named
    // after it.
    enum class Export : std::size_t {
#define KEVO_DRIVER_EXPORT_SLOT(name) name,
        KEVO_DRIVER_EXPORTS(KEVO_DRIVER_EXPORT_SLOT)
#undef KEVO_DRIVER_EXPORT_SLOT
    };
#define KEVO_DRIVER_COUNT_EXPORT(name) +1
    static constexpr std::size_t kExportCount = 0 KEVO_DRIVER_EXPORTS(KEVO_DRIVER_COUNT_EXPORT);
#undef KEVO_DRIVER_COUNT_EXPORT

    // The function type and the name of one export (defined with the binding).
    template <Export which> struct ExportOf;

    // The export's address, loading the library and looking the name up on
    // first use; null, after a log line, when the file or the name is missing.
    void* procedure(Export which, const char* name);
    template <Export which> typename ExportOf<which>::Function* resolve();
    template <Export which, typename... Args> CallResult call(Args... args);
    template <Export which, typename... Args> int32_t rawCall(Args... args);
    // A query whose one answer is a number the export writes through its
    // out-parameter.
    template <Export which, typename Number> NumberAnswer numberQuery();
    void registerStateReports();
    // One report text into a buffer of `capacity` bytes.
    TextAnswer reportTextInto(const ReportQuery& query, std::size_t capacity);
    // Adds one slip line to the library's print buffer.
    CallResult addSlipLine(const SlipLine& line);

    const std::string libraryFile_;
    Observer observer_;
    std::atomic<bool> linkUp_{false};
    void* library_ = nullptr;
    std::array<void*, kExportCount> exports_{};
};

}  // namespace kevo
