// A stand-in device library for the binding's tests: it exports the names the
// service binds, answers with scripted result codes and records what it was
// given. Built twice: complete, and without vimraext_z_report.
#include <vimraext.h>

#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, int32_t> codes;
std::map<std::string, int> calls;
int32_t detail = 0;
VimraEcrSaleItem lastItem{};
uint64_t lastAmount = 0;
uint32_t lastPaymentType = 0;
uint16_t lastPort = 0;
bool lastSerialWasNull = false;
std::string lastCashier;
VimraEcrStateCallback stateCallback = nullptr;

// Counts a call, then looks up its code under the same name. The name must be spelled as in
// scripted_set_code and scripted_calls: a mismatch raises no error, and a name with no code reads
// as 0.
int32_t answer(const char* name)
{
    ++calls[name];
    return codes[name];
}

}  // namespace

extern "C" {

// Control of the script, looked up by the tests.
VIMRAEXT_API void scripted_reset()
{
    codes.clear();
    calls.clear();
    detail = 0;
    lastItem = {};
    lastAmount = 0;
    lastSerialWasNull = false;
    lastCashier.clear();
}
VIMRAEXT_API void scripted_set_code(const char* name, int32_t code)
{
    codes[name] = code;
}
VIMRAEXT_API void scripted_set_detail(int32_t value)
{
    detail = value;
}
VIMRAEXT_API int scripted_calls(const char* name)
{
    return calls[name];
}
// The pointer is to the one stored item, so a later vimraext_add_sale_item or a reset changes what
// it shows.
VIMRAEXT_API const VimraEcrSaleItem* scripted_last_item()
{
    return &lastItem;
}
VIMRAEXT_API uint64_t scripted_last_amount()
{
    return lastAmount;
}
VIMRAEXT_API uint32_t scripted_last_payment_type()
{
    return lastPaymentType;
}
VIMRAEXT_API uint16_t scripted_last_port()
{
    return lastPort;
}
VIMRAEXT_API bool scripted_last_serial_was_null()
{
    return lastSerialWasNull;
}
// The text belongs to lastCashier: the pointer holds only until the name is set again or the
// script is reset.
VIMRAEXT_API const char* scripted_last_cashier()
{
    return lastCashier.c_str();
}
// Sends a state report to the registered callback, as the worker thread does.
VIMRAEXT_API void scripted_report_state()
{
    if (stateCallback) {
        // Runs the callback on the calling thread, so it has finished when this function returns;
        // the pair is always 5 and 1.
        stateCallback(5, 1);
    }
}

int32_t vimraext_error_detail(void) noexcept
{
    // Counted here rather than through answer(), since it returns the shared detail and not a code
    // from the map.
    ++calls["vimraext_error_detail"];
    return detail;
}

int32_t vimraext_initialize(int32_t, const char* serialNo, const char*, uint16_t port, uint32_t) noexcept
{
    // Only whether the serial was null is kept, which tells a null pointer from an empty string.
    lastSerialWasNull = serialNo == nullptr;
    lastPort = port;
    return answer("vimraext_initialize");
}

int32_t vimraext_set_active_device(const char*) noexcept
{
    return answer("vimraext_set_active_device");
}

void vimraext_close(void) noexcept
{
    answer("vimraext_close");
}

void vimraext_set_ecr_state_callback(VimraEcrStateCallback fn) noexcept
{
    answer("vimraext_set_ecr_state_callback");
    // Passing null clears the callback, after which scripted_report_state does nothing.
    stateCallback = fn;
}

int32_t vimraext_ecr_sale_state(int32_t, int32_t* ecrState, int32_t* saleState) noexcept
{
    *ecrState = VIMRA_ECR_MAIN_MENU;
    *saleState = VIMRA_SALE_IDLE;
    // The outputs are already written here, so a scripted failure code comes back with filled
    // values too.
    return answer("vimraext_ecr_sale_state");
}

int32_t vimraext_start_sale(int32_t) noexcept
{
    return answer("vimraext_start_sale");
}

int32_t vimraext_add_sale_item(int32_t, const VimraEcrSaleItem* item, VimraEcrSaleTotals* totals) noexcept
{
    // Copied by value, so a test can still read it once the caller's item is gone.
    lastItem = *item;
    totals->ItemCount = 1;
    return answer("vimraext_add_sale_item");
}

int32_t vimraext_add_payment(uint32_t paymentType, uint64_t amount) noexcept
{
    lastPaymentType = paymentType;
    lastAmount = amount;
    return answer("vimraext_add_payment");
}

int32_t vimraext_end_sale(uint32_t) noexcept
{
    return answer("vimraext_end_sale");
}

int32_t vimraext_cancel_sale(int32_t) noexcept
{
    return answer("vimraext_cancel_sale");
}

int32_t vimraext_sale_state(int32_t, int32_t* saleState, VimraEcrSaleTotals* totals, VimraReceiptInfo* receipt) noexcept
{
    *saleState = VIMRA_SALE_WAITING_FOR_INPUT;
    totals->TotalAmount = 1234;
    totals->AmountToPay = 1234;
    // The receipt and Z numbers differ so that a mix-up of the two shows: 17 must not turn up
    // where 3 belongs.
    receipt->ReceiptNo = 17;
    receipt->ZNo = 3;
    return answer("vimraext_sale_state");
}

int32_t vimraext_receipt_data(int32_t, const VimraReceiptInfo* receipt, VimraEcrSaleTotals* totals) noexcept
{
    // Echoes the receipt number as the total: asking for receipt 17 gives a total of 17, which
    // shows that the caller's receipt got through.
    totals->TotalAmount = receipt->ReceiptNo;
    return answer("vimraext_receipt_data");
}

#ifndef SCRIPTED_WITHOUT_Z_REPORT
int32_t vimraext_z_report(void) noexcept
{
    return answer("vimraext_z_report");
}
#endif

int32_t vimraext_login(int32_t) noexcept
{
    return answer("vimraext_login");
}

int32_t vimraext_set_cashier_name(int32_t, const char* name) noexcept
{
    // Null is stored as empty text, because assigning a null pointer to a std::string is
    // undefined.
    lastCashier = name != nullptr ? name : "";
    return answer("vimraext_set_cashier_name");
}

int32_t vimraext_block_ecr_keys(void) noexcept
{
    return answer("vimraext_block_ecr_keys");
}

int32_t vimraext_unblock_ecr_keys(void) noexcept
{
    return answer("vimraext_unblock_ecr_keys");
}

int32_t vimraext_section_data(int32_t, VimraEcrSaleItem* item) noexcept
{
    std::memset(item->Name, 'K', sizeof item->Name);  // no terminator: the binding must stop at 97
    item->Multiplier = 18;
    return answer("vimraext_section_data");
}

}  // extern "C"
