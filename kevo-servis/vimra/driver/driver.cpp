#include "vimra/driver/driver.h"

#include "common/annotated_mutex.h"
#include "metrics/service_metrics.h"
#include "platform/dynamic_library.h"
#include "vimra/driver/units.h"
#include "vimra/log/service_log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace kevo {

// Each export's function type comes from the public header's declaration:
// the service never links the library, it only looks the names up.
#define KEVO_DRIVER_EXPORT_OF(name)                                                                                    \
    template <> struct Driver::ExportOf<Driver::Export::name> {                                                        \
        using Function = decltype(::name);                                                                             \
        static constexpr const char* kName = #name;                                                                    \
    };
KEVO_DRIVER_EXPORTS(KEVO_DRIVER_EXPORT_OF)
#undef KEVO_DRIVER_EXPORT_OF

namespace {

constexpr uint32_t kDeviceWaitMs = 10000;
constexpr int32_t kLoginTimeoutMs = 10000;
constexpr int32_t kQueryTimeoutMs = 3000;
constexpr int32_t kSaleTimeoutMs = 5000;
constexpr std::size_t kNameBytes = 96;
constexpr std::size_t kItemAnswerBytes = 256;
// Report texts come compressed and may be long; printing waits for the paper.
constexpr int32_t kReportTimeoutMs = 30000;
constexpr int32_t kPrintTimeoutMs = 30000;
// A report text is read into a buffer that grows fourfold while the library
// finds it too small, up to this size.
constexpr std::size_t kFirstReportBytes = 64 * 1024;
constexpr std::size_t kLargestReportBytes = 16 * 1024 * 1024;
constexpr const char* kSlipEncoding = "UTF-8";
// The single space that stands on the left of a right-aligned slip line: the
// ECR sets the two parts of a justified line at the two margins.
constexpr const char* kRightAlignFiller = " ";

// The length of the longest prefix of text within maxBytes that ends at a
// character boundary, so a cut name never ends in half a character.
std::size_t utf8PrefixLength(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t length = maxBytes;
    // Back off the continuation bytes (10xxxxxx) of a character cut short.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

// A zero-terminated copy of a text for one call; a text holding a zero byte
// cannot be copied and is passed as a null address.
class CText {
public:
    explicit CText(const std::string& text) : valid_(text.find('\0') == std::string::npos), bytes_(text) {}
    const char* get() const { return valid_ ? bytes_.c_str() : nullptr; }

private:
    bool valid_;
    std::string bytes_;
};

// The library's state callback carries no context of ours, so the handler
// is process-wide: one binding serves the one device session.
struct StateReportSink {
    locking::Mutex mu;
    DeviceDriver::StateReportHandler handler GUARDED_BY(mu);
    DeviceDriver::StateReportHandler observer GUARDED_BY(mu);
};

// Never destroyed: the library's worker thread may report until the very
// end of the process, after static objects are gone.
StateReportSink& stateReportSink()
{
    static StateReportSink* const sink = new StateReportSink;
    return *sink;
}

int32_t forwardStateReport(int32_t ecrState, int32_t saleState)
{
    StateReportSink& sink = stateReportSink();
    locking::MutexLock guard(sink.mu);
    if (sink.observer) {
        sink.observer(ecrState, saleState);
    }
    if (sink.handler) {
        sink.handler(ecrState, saleState);
    }
    return 0;
}

}  // namespace

Driver::Driver() : Driver(platform::deviceLibraryFileName()) {}

Driver::Driver(std::string file) : libraryFile_(std::move(file)) {}

// The library stays loaded for the life of the process: its worker thread may
// still run when the binding goes away.
Driver::~Driver() = default;

void* Driver::procedure(Export which, const char* name)
{
    void*& address = exports_[static_cast<std::size_t>(which)];
    if (address != nullptr) {
        return address;
    }
    std::string reason;
    if (library_ == nullptr) {
        library_ = platform::loadLibrary(libraryFile_.c_str(), reason);
        if (library_ == nullptr) {
            logf("[HATA] Cihaz kütüphanesi yüklenemedi: %s: %s", libraryFile_.c_str(), reason.c_str());
            return nullptr;
        }
    }
    address = platform::findSymbol(library_, name, reason);
    if (address == nullptr) {
        logf("[HATA] Cihaz kütüphanesinde fonksiyon bulunamadı: %s (%s): %s", name, libraryFile_.c_str(),
             reason.c_str());
    }
    return address;
}

template <Driver::Export which> typename Driver::ExportOf<which>::Function* Driver::resolve()
{
    using Function = typename ExportOf<which>::Function;
    void* address = procedure(which, ExportOf<which>::kName);
    return address == nullptr ? nullptr : reinterpret_cast<Function*>(address);
}

template <Driver::Export which, typename... Args> int32_t Driver::rawCall(Args... args)
{
    auto* function = resolve<which>();
    if (function == nullptr) {
        return kLibraryUnavailable;
    }
    // Every call is timed for the metrics: most of them are a round trip to
    // the ECR.
    const auto start = std::chrono::steady_clock::now();
    const int32_t code = function(args...);
    metrics::libraryCallEnded(ExportOf<which>::kName,
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                              code == 0, code == kCommunicationFailure);
    if (code == kCommunicationFailure && linkUp_.exchange(false) && observer_.link) {
        observer_.link("lost", code, 0);
    }
    return code;
}

template <Driver::Export which, typename... Args> CallResult Driver::call(Args... args)
{
    if (resolve<which>() == nullptr) {
        return {kLibraryUnavailable, 0};
    }
    const int32_t code = rawCall<which>(args...);
    return {code, code == 0 ? 0 : GetErrorDetail()};
}

template <Driver::Export which, typename Number> NumberAnswer Driver::numberQuery()
{
    Number number = 0;
    const CallResult result = call<which>(kQueryTimeoutMs, &number);
    return {number, result};
}

int32_t Driver::GetErrorDetail()
{
    auto* errorDetail = resolve<Export::vimraext_error_detail>();
    return errorDetail == nullptr ? 0 : errorDetail();
}

CallResult Driver::Connect(const std::string& serialNo, const std::string& listenIp, int32_t port)
{
    // The library takes a 16-bit port; a larger number must not wrap round to
    // some other port.
    if (port < 0 || port > 65535) {
        return {VIMRAEXT_INVALID_ARGUMENT, 0};
    }
    const CText serial(serialNo);
    const CText address(listenIp);
    if (observer_.link) {
        observer_.link("connecting", 0, 0);
    }
    CallResult connected = call<Export::vimraext_initialize>(VIMRAEXT_MODE_ORDINARY, serial.get(), address.get(),
                                                             static_cast<uint16_t>(port), kDeviceWaitMs);
    if (connected.ok()) {
        // The library forgets its callbacks when its last connection closes,
        // so every connection registers again.
        registerStateReports();
        connected = call<Export::vimraext_set_active_device>(serial.get());
    }
    linkUp_ = connected.ok();
    if (observer_.link) {
        observer_.link(connected.ok() ? "up" : "failed", connected.code, connected.detail);
    }
    return connected;
}

void Driver::registerStateReports()
{
    if (auto* setCallback = resolve<Export::vimraext_set_ecr_state_callback>()) {
        setCallback(&forwardStateReport);
    }
}

void Driver::SetStateReportHandler(StateReportHandler onReport)
{
    StateReportSink& sink = stateReportSink();
    locking::MutexLock guard(sink.mu);
    sink.handler = std::move(onReport);
}

CallResult Driver::Login(const std::string& cashierName)
{
    const CallResult login = call<Export::vimraext_login>(kLoginTimeoutMs);
    if (login.ok()) {
        const CText name(cashierName);
        // The cashier name is cosmetic; its result does not decide the login.
        rawCall<Export::vimraext_set_cashier_name>(kLoginTimeoutMs, name.get());
    }
    return login;
}

EcrSaleStateAnswer Driver::GetEcrAndSaleState()
{
    EcrSaleStateAnswer answer;
    answer.result = call<Export::vimraext_ecr_sale_state>(kQueryTimeoutMs, &answer.ecrState, &answer.saleState);
    if (answer.result.ok() && observer_.screen) {
        observer_.screen(answer.ecrState, answer.saleState);
    }
    return answer;
}

void Driver::setObserver(Observer observer)
{
    observer_ = std::move(observer);
    StateReportSink& sink = stateReportSink();
    locking::MutexLock guard(sink.mu);
    sink.observer = observer_.screen;
}

FullSaleStateAnswer Driver::GetFullSaleState()
{
    FullSaleStateAnswer answer;
    answer.result =
        call<Export::vimraext_sale_state>(kQueryTimeoutMs, &answer.saleState, &answer.totals, &answer.receipt);
    return answer;
}

ReceiptDataAnswer Driver::GetReceiptData(const VimraReceiptInfo& receipt)
{
    ReceiptDataAnswer answer;
    VimraReceiptInfo copy = receipt;
    answer.result = call<Export::vimraext_receipt_data>(kSaleTimeoutMs, &copy, &answer.totals);
    return answer;
}

SectionDataAnswer Driver::GetSectionData(uint8_t section)
{
    SectionDataAnswer answer;
    VimraEcrSaleItem record{};
    record.Section = section;
    answer.result = call<Export::vimraext_section_data>(kSaleTimeoutMs, &record);
    if (answer.result.ok()) {
        answer.name.assign(record.Name, strnlen(record.Name, sizeof record.Name));
        answer.vatRate = record.Multiplier;
    }
    return answer;
}

VimraEcrSaleItem Driver::makeSaleItemRecord(uint8_t section, double price, double quantity, const std::string& name)
{
    VimraEcrSaleItem record{};
    record.UnitPrice = toCents(price);
    record.Multiplier = toThousandths(quantity);
    record.Section = section;
    std::memcpy(record.Name, name.data(), utf8PrefixLength(name, kNameBytes));
    return record;
}

CallResult Driver::StartSale()
{
    return call<Export::vimraext_start_sale>(kSaleTimeoutMs);
}

CallResult Driver::AddSaleItem(uint8_t section, double price, double quantity, const std::string& name)
{
    const VimraEcrSaleItem record = makeSaleItemRecord(section, price, quantity, name);
    // The library writes the sale's totals here; the room is generous on
    // purpose and the answer is not read.
    union {
        VimraEcrSaleTotals totals;
        unsigned char bytes[kItemAnswerBytes];
    } answer{};
    return call<Export::vimraext_add_sale_item>(kSaleTimeoutMs, &record, &answer.totals);
}

CallResult Driver::AddPaymentCents(int32_t paymentType, uint64_t amountCents)
{
    const CallResult added = call<Export::vimraext_add_payment>(static_cast<uint32_t>(paymentType), amountCents);
    if (added.ok() && observer_.paymentAdded) {
        observer_.paymentAdded();
    }
    return added;
}

CallResult Driver::EndSale(int32_t paymentType)
{
    return call<Export::vimraext_end_sale>(static_cast<uint32_t>(paymentType));
}

CallResult Driver::CancelSale()
{
    return call<Export::vimraext_cancel_sale>(kSaleTimeoutMs);
}

CallResult Driver::ZReport()
{
    return call<Export::vimraext_z_report>();
}

CallResult Driver::BlockEcrKeys()
{
    return {rawCall<Export::vimraext_block_ecr_keys>(), 0};
}

CallResult Driver::UnblockEcrKeys()
{
    return {rawCall<Export::vimraext_unblock_ecr_keys>(), 0};
}

void Driver::Close()
{
    linkUp_ = false;
    if (auto* closeLibrary = resolve<Export::vimraext_close>()) {
        closeLibrary();
    }
}

CallResult Driver::XReport()
{
    return call<Export::vimraext_x_report>();
}

TextAnswer Driver::GetReportText(const ReportQuery& query)
{
    TextAnswer answer;
    for (std::size_t capacity = kFirstReportBytes; capacity <= kLargestReportBytes; capacity *= 4) {
        answer = reportTextInto(query, capacity);
        if (answer.result.code != VIMRAEXT_INVALID_ARGUMENT || answer.result.detail != VIMRAEXT_DETAIL_BAD_CAPACITY) {
            break;
        }
    }
    return answer;
}

TextAnswer Driver::reportTextInto(const ReportQuery& query, std::size_t capacity)
{
    std::string buffer(capacity, '\0');
    auto length = static_cast<int32_t>(capacity);
    TextAnswer answer;
    switch (query.kind) {
    case ReportQuery::Kind::X:
        answer.result =
            call<Export::vimraext_x_data>(kReportTimeoutMs, static_cast<int16_t>(query.first), buffer.data(), &length);
        break;
    case ReportQuery::Kind::Z:
        answer.result =
            call<Export::vimraext_z_data>(kReportTimeoutMs, static_cast<int16_t>(query.first), buffer.data(), &length);
        break;
    case ReportQuery::Kind::FiscalMemoryByZ:
        answer.result = call<Export::vimraext_fm_data_z_no>(kReportTimeoutMs, static_cast<uint16_t>(query.first),
                                                            static_cast<uint16_t>(query.last), buffer.data(), &length);
        break;
    case ReportQuery::Kind::FiscalMemoryByDate:
        answer.result =
            call<Export::vimraext_fm_data_date>(kReportTimeoutMs, query.first, query.last, buffer.data(), &length);
        break;
    }
    if (answer.result.ok()) {
        answer.text.assign(buffer.data(), static_cast<std::size_t>(
                                              std::clamp<int32_t>(length, 0, static_cast<int32_t>(capacity) - 1)));
    }
    return answer;
}

CallResult Driver::PrintReceiptCopy(uint16_t zNo, uint16_t receiptNo)
{
    // The ECR reads the first and the third number as the first and the last
    // receipt of the copied range: one receipt here.
    return call<Export::vimraext_print_eru_copy>(kPrintTimeoutMs, receiptNo, zNo, receiptNo);
}

CallResult Driver::addSlipLine(const SlipLine& line)
{
    if (line.text.empty()) {
        return call<Export::vimraext_printer_add_line_feed>(1u);
    }
    VimraTextFormat format{};
    format.Size = line.doubleHeight ? 1 : 0;
    format.Flag1 = line.bold ? 1 : 0;
    format.Flag2 = line.align == SlipLine::Align::Center ? 1 : 0;
    const CText text(line.text);
    if (line.align == SlipLine::Align::Right) {
        return call<Export::vimraext_printer_add_justified_text>(kRightAlignFiller, text.get(), &format);
    }
    return call<Export::vimraext_printer_add_text>(text.get(), &format);
}

CallResult Driver::PrintSlip(const std::vector<SlipLine>& lines)
{
    // The print buffer is the library's and starts afresh with its encoding;
    // print_slip empties it whatever happens.
    CallResult composed = call<Export::vimraext_printer_set_encoding>(kSlipEncoding);
    for (const SlipLine& line : lines) {
        if (!composed.ok()) {
            return composed;
        }
        composed = addSlipLine(line);
    }
    if (!composed.ok()) {
        return composed;
    }
    return call<Export::vimraext_print_slip>(kPrintTimeoutMs, 0);
}

NumberAnswer Driver::CurrentZNo()
{
    return numberQuery<Export::vimraext_current_z, int32_t>();
}

NumberAnswer Driver::CurrentSlipNo()
{
    return numberQuery<Export::vimraext_current_slip_no, int32_t>();
}

NumberAnswer Driver::LastZDateTime()
{
    return numberQuery<Export::vimraext_last_z_datetime, uint32_t>();
}

NumberAnswer Driver::EcrDateTime()
{
    return numberQuery<Export::vimraext_ecr_datetime, uint32_t>();
}

NumberAnswer Driver::KeysBlocked()
{
    return numberQuery<Export::vimraext_ecr_key_blocking_status, int32_t>();
}

CallResult Driver::CheckPaper()
{
    return call<Export::vimraext_check_printer_paper>(kQueryTimeoutMs);
}

TextAnswer Driver::SerialNo()
{
    // Serial numbers have 12 characters; the rest is room to spare.
    char serial[32] = {};
    TextAnswer answer;
    answer.result = call<Export::vimraext_ecr_serialno>(serial);
    if (answer.result.ok()) {
        answer.text.assign(serial, strnlen(serial, sizeof serial));
    }
    return answer;
}

CallResult Driver::Logout()
{
    return call<Export::vimraext_logout>(kLoginTimeoutMs);
}

CallResult Driver::SetCashierName(const std::string& name)
{
    const CText text(name);
    return call<Export::vimraext_set_cashier_name>(kLoginTimeoutMs, text.get());
}

}  // namespace kevo
