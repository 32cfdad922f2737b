// The binding to the device library: loads the library by its plain file
// name on first use, resolves each export by name on its first call, and
// converts the service's values into the library's arguments and records.
// It holds no device state and takes no locks; the device manager
// serialises every call.
#pragma once

#include "vimra/driver/device_driver.h"

#include <array>
#include <cstddef>
#include <string>

namespace kevo {

// Result code of a call that could not reach the library (file or export
// missing): "not ready", detail 0. The loader's reason goes to the log.
constexpr int32_t kLibraryUnavailable = 1;

class Driver : public DeviceDriver {
public:
    // Nothing is loaded here; creation always succeeds. The default file name
    // is the platform's name of the device library.
    Driver();
    explicit Driver(std::string libraryFile);
    ~Driver() override;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    CallResult Connect(const std::string& serialNo, const std::string& listenIp,
                       int32_t port) override;
    CallResult Login(const std::string& cashierName) override;
    EcrSaleStateAnswer GetEcrAndSaleState() override;
    FullSaleStateAnswer GetFullSaleState() override;
    ReceiptDataAnswer GetReceiptData(const VimraReceiptInfo& receipt) override;
    SectionDataAnswer GetSectionData(uint8_t section) override;
    CallResult StartSale() override;
    CallResult AddSaleItem(uint8_t section, double price, double quantity,
                           const std::string& name) override;
    CallResult AddPaymentCents(int32_t paymentType, uint64_t amountCents) override;
    CallResult EndSale(int32_t paymentType) override;
    CallResult CancelSale() override;
    CallResult ZReport() override;
    CallResult BlockEcrKeys() override;
    CallResult UnblockEcrKeys() override;
    void Close() override;
    void SetStateReportHandler(std::function<void()> onReport) override;
    // The detail code of the last failed call; 0 when the export is missing.
    int32_t GetErrorDetail();

    // The sale line record the binding sends for one line.
    static VimraEcrSaleItem makeSaleItemRecord(uint8_t section, double price, double quantity,
                                               const std::string& name);

    // The slots of the binding's export table (defined with the table).
    enum Export : std::size_t;

private:
    void* procedure(Export which);
    template <typename Signature, typename... Args>
    CallResult call(Export which, Args... args);
    template <typename Signature, typename... Args>
    int32_t rawCall(Export which, Args... args);
    void registerStateReports();

    const std::string libraryFile;
    void* dll = nullptr;
    std::array<void*, 19> procs{};
};

}  // namespace kevo
