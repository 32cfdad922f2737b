#include "vimra/driver/driver.h"

#include "platform/dynamic_library.h"
#include "vimra/driver/units.h"
#include "vimra/log/service_log.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <tuple>

namespace kevo {

// Slots of the export table.
enum Driver::Export : std::size_t {
    procInitialize,
    procSetActiveDevice,
    procLogin,
    procSetCashierName,
    procEcrSaleState,
    procSaleState,
    procBlockEcrKeys,
    procUnblockEcrKeys,
    procStartSale,
    procAddSaleItem,
    procAddPayment,
    procEndSale,
    procCancelSale,
    procReceiptData,
    procSectionData,
    procErrorDetail,
    procClose,
    procZReport,
    procSetEcrStateCallback,
    exportCount,
};

namespace {

struct ExportEntry {
    Driver::Export slot;
    const char* name;
};

// The one table of the exports the service binds: each slot and the name it
// is looked up by.
constexpr ExportEntry kExports[] = {
    {Driver::procInitialize, "vimraext_initialize"},
    {Driver::procSetActiveDevice, "vimraext_set_active_device"},
    {Driver::procLogin, "vimraext_login"},
    {Driver::procSetCashierName, "vimraext_set_cashier_name"},
    {Driver::procEcrSaleState, "vimraext_ecr_sale_state"},
    {Driver::procSaleState, "vimraext_sale_state"},
    {Driver::procBlockEcrKeys, "vimraext_block_ecr_keys"},
    {Driver::procUnblockEcrKeys, "vimraext_unblock_ecr_keys"},
    {Driver::procStartSale, "vimraext_start_sale"},
    {Driver::procAddSaleItem, "vimraext_add_sale_item"},
    {Driver::procAddPayment, "vimraext_add_payment"},
    {Driver::procEndSale, "vimraext_end_sale"},
    {Driver::procCancelSale, "vimraext_cancel_sale"},
    {Driver::procReceiptData, "vimraext_receipt_data"},
    {Driver::procSectionData, "vimraext_section_data"},
    {Driver::procErrorDetail, "vimraext_error_detail"},
    {Driver::procClose, "vimraext_close"},
    {Driver::procZReport, "vimraext_z_report"},
    {Driver::procSetEcrStateCallback, "vimraext_set_ecr_state_callback"},
};

constexpr bool everySlotInItsPlace() {
    for (std::size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        if (kExports[i].slot != i) {
            return false;
        }
    }
    return sizeof kExports / sizeof kExports[0] == Driver::exportCount;
}

constexpr int32_t kOrdinaryMode = 1;
constexpr uint32_t kDeviceWaitMs = 10000;
constexpr int32_t kLoginTimeoutMs = 10000;
constexpr int32_t kQueryTimeoutMs = 3000;
constexpr int32_t kSaleTimeoutMs = 5000;
constexpr std::size_t kNameBytes = 96;
constexpr std::size_t kItemAnswerBytes = 256;

// A zero-terminated copy of a text for one call; a text holding a zero byte
// cannot be copied and is passed as a null address.
class CText {
public:
    explicit CText(const std::string& text)
        : valid_(text.find('\0') == std::string::npos), bytes_(text) {}
    const char* get() const { return valid_ ? bytes_.c_str() : nullptr; }

private:
    bool valid_;
    std::string bytes_;
};

// The exports' own signatures, taken from the public header; the service
// never links the library, it only looks the names up.
using InitializeFn = decltype(vimraext_initialize);
using SetActiveDeviceFn = decltype(vimraext_set_active_device);
using LoginFn = decltype(vimraext_login);
using SetCashierNameFn = decltype(vimraext_set_cashier_name);
using EcrSaleStateFn = decltype(vimraext_ecr_sale_state);
using SaleStateFn = decltype(vimraext_sale_state);
using BlockEcrKeysFn = decltype(vimraext_block_ecr_keys);
using UnblockEcrKeysFn = decltype(vimraext_unblock_ecr_keys);
using StartSaleFn = decltype(vimraext_start_sale);
using AddSaleItemFn = decltype(vimraext_add_sale_item);
using AddPaymentFn = decltype(vimraext_add_payment);
using EndSaleFn = decltype(vimraext_end_sale);
using CancelSaleFn = decltype(vimraext_cancel_sale);
using ReceiptDataFn = decltype(vimraext_receipt_data);
using SectionDataFn = decltype(vimraext_section_data);
using ErrorDetailFn = decltype(vimraext_error_detail);
using CloseFn = decltype(vimraext_close);
using ZReportFn = decltype(vimraext_z_report);
using SetEcrStateCallbackFn = decltype(vimraext_set_ecr_state_callback);

// The library's state callback carries no context of ours, so the handler
// is process-wide: one binding serves the one device session.
struct StateReportSink {
    std::mutex mu;
    std::function<void()> handler;
};

// Never destroyed: the library's worker thread may report until the very
// end of the process, after static objects are gone.
StateReportSink& stateReportSink() {
    static StateReportSink* const sink = new StateReportSink;
    return *sink;
}

int32_t forwardStateReport(int32_t /*ecrState*/, int32_t /*saleState*/) {
    StateReportSink& sink = stateReportSink();
    std::lock_guard<std::mutex> guard(sink.mu);
    if (sink.handler) {
        sink.handler();
    }
    return 0;
}

}  // namespace

Driver::Driver() : Driver(platform::deviceLibraryFileName()) {}

Driver::Driver(std::string file) : libraryFile(std::move(file)) {}

// The library stays loaded for the life of the process: its worker thread may
// still run when the binding goes away.
Driver::~Driver() = default;

void* Driver::procedure(Export which) {
    static_assert(everySlotInItsPlace(), "one table entry per export slot, in slot order");
    static_assert(std::tuple_size<decltype(procs)>::value == exportCount,
                  "one address per export slot");
    if (procs[which] != nullptr) {
        return procs[which];
    }
    std::string reason;
    if (dll == nullptr) {
        dll = platform::loadLibrary(libraryFile.c_str(), reason);
        if (dll == nullptr) {
            logf("[HATA] Cihaz kütüphanesi yüklenemedi: %s: %s", libraryFile.c_str(),
                 reason.c_str());
            return nullptr;
        }
    }
    procs[which] = platform::findSymbol(dll, kExports[which].name, reason);
    if (procs[which] == nullptr) {
        logf("[HATA] Cihaz kütüphanesinde fonksiyon bulunamadı: %s (%s): %s",
             kExports[which].name, libraryFile.c_str(), reason.c_str());
    }
    return procs[which];
}

template <typename Signature, typename... Args>
int32_t Driver::rawCall(Export which, Args... args) {
    void* address = procedure(which);
    if (address == nullptr) {
        return kLibraryUnavailable;
    }
    return reinterpret_cast<Signature*>(address)(args...);
}

template <typename Signature, typename... Args>
CallResult Driver::call(Export which, Args... args) {
    void* address = procedure(which);
    if (address == nullptr) {
        return {kLibraryUnavailable, 0};
    }
    const int32_t code = reinterpret_cast<Signature*>(address)(args...);
    return {code, code == 0 ? 0 : GetErrorDetail()};
}

int32_t Driver::GetErrorDetail() {
    void* address = procedure(procErrorDetail);
    return address == nullptr ? 0 : reinterpret_cast<ErrorDetailFn*>(address)();
}

CallResult Driver::Connect(const std::string& serialNo, const std::string& listenIp,
                           int32_t port) {
    // The library takes a 16-bit port; a larger number must not wrap round to
    // some other port.
    if (port < 0 || port > 65535) {
        return {VIMRAEXT_INVALID_ARGUMENT, 0};
    }
    const CText serial(serialNo);
    const CText address(listenIp);
    const CallResult initialized = call<InitializeFn>(
        procInitialize, kOrdinaryMode, serial.get(), address.get(), static_cast<uint16_t>(port),
        kDeviceWaitMs);
    if (!initialized.ok()) {
        return initialized;
    }
    // The library forgets its callbacks when its last connection closes, so
    // every connection registers again.
    registerStateReports();
    return call<SetActiveDeviceFn>(procSetActiveDevice, serial.get());
}

void Driver::registerStateReports() {
    if (void* address = procedure(procSetEcrStateCallback)) {
        reinterpret_cast<SetEcrStateCallbackFn*>(address)(&forwardStateReport);
    }
}

void Driver::SetStateReportHandler(std::function<void()> onReport) {
    StateReportSink& sink = stateReportSink();
    std::lock_guard<std::mutex> guard(sink.mu);
    sink.handler = std::move(onReport);
}

CallResult Driver::Login(const std::string& cashierName) {
    const CallResult login = call<LoginFn>(procLogin, kLoginTimeoutMs);
    if (login.ok()) {
        const CText name(cashierName);
        // The cashier name is cosmetic; its result does not decide the login.
        rawCall<SetCashierNameFn>(procSetCashierName, kLoginTimeoutMs, name.get());
    }
    return login;
}

EcrSaleStateAnswer Driver::GetEcrAndSaleState() {
    EcrSaleStateAnswer answer;
    answer.result = call<EcrSaleStateFn>(procEcrSaleState, kQueryTimeoutMs, &answer.ecrState,
                                         &answer.saleState);
    return answer;
}

FullSaleStateAnswer Driver::GetFullSaleState() {
    FullSaleStateAnswer answer;
    answer.result = call<SaleStateFn>(procSaleState, kQueryTimeoutMs, &answer.saleState,
                                      &answer.totals, &answer.receipt);
    return answer;
}

ReceiptDataAnswer Driver::GetReceiptData(const VimraReceiptInfo& receipt) {
    ReceiptDataAnswer answer;
    VimraReceiptInfo copy = receipt;
    answer.result = call<ReceiptDataFn>(procReceiptData, kSaleTimeoutMs, &copy, &answer.totals);
    return answer;
}

SectionDataAnswer Driver::GetSectionData(uint8_t section) {
    SectionDataAnswer answer;
    VimraEcrSaleItem record{};
    record.Section = section;
    answer.result = call<SectionDataFn>(procSectionData, kSaleTimeoutMs, &record);
    if (answer.result.ok()) {
        answer.name.assign(record.Name, strnlen(record.Name, sizeof record.Name));
        answer.vatRate = record.Multiplier;
    }
    return answer;
}

VimraEcrSaleItem Driver::makeSaleItemRecord(uint8_t section, double price, double quantity,
                                            const std::string& name) {
    VimraEcrSaleItem record{};
    record.UnitPrice = toCents(price);
    record.Multiplier = toThousandths(quantity);
    record.Section = section;
    std::memcpy(record.Name, name.data(), std::min(name.size(), kNameBytes));
    return record;
}

CallResult Driver::StartSale() {
    return call<StartSaleFn>(procStartSale, kSaleTimeoutMs);
}

CallResult Driver::AddSaleItem(uint8_t section, double price, double quantity,
                               const std::string& name) {
    const VimraEcrSaleItem record = makeSaleItemRecord(section, price, quantity, name);
    // The library writes the sale's totals here; the room is generous on
    // purpose and the answer is not read.
    union {
        VimraEcrSaleTotals totals;
        unsigned char bytes[kItemAnswerBytes];
    } answer{};
    return call<AddSaleItemFn>(procAddSaleItem, kSaleTimeoutMs, &record, &answer.totals);
}

CallResult Driver::AddPaymentCents(int32_t paymentType, uint64_t amountCents) {
    return call<AddPaymentFn>(procAddPayment, static_cast<uint32_t>(paymentType), amountCents);
}

CallResult Driver::EndSale(int32_t paymentType) {
    return call<EndSaleFn>(procEndSale, static_cast<uint32_t>(paymentType));
}

CallResult Driver::CancelSale() {
    return call<CancelSaleFn>(procCancelSale, kSaleTimeoutMs);
}

CallResult Driver::ZReport() {
    return call<ZReportFn>(procZReport);
}

CallResult Driver::BlockEcrKeys() {
    return {rawCall<BlockEcrKeysFn>(procBlockEcrKeys), 0};
}

CallResult Driver::UnblockEcrKeys() {
    return {rawCall<UnblockEcrKeysFn>(procUnblockEcrKeys), 0};
}

void Driver::Close() {
    if (void* address = procedure(procClose)) {
        reinterpret_cast<CloseFn*>(address)();
    }
}

}  // namespace kevo
