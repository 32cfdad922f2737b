// Every export's frame in one table, as the public header documents it: the
// API lock, what is checked before the body runs, the inner step the body runs
// in, and the ERROR lines a failure writes. vimraext_error_detail alone runs
// outside the frame: it writes no trace and takes no lock.
#pragma once

#include "base/export_frame.h"
#include "base/layer.h"

namespace vimraext {

// X(export, lock, readiness, inner step, ERROR lines), in the header's order.
// Inner steps that record failures of their own (the state query
// "vimraext_ecr_state_impl", the shared start-of-sale step
// "vimraext_start_sale_impl", the send steps and the answer parsers) write
// their lines before the export's.
// clang-format off
#define VIMRAEXT_EXPORT_TABLE(X)                                                                                   \
    X(vimraext_version,                           None,  Untouched,      nullptr,                     None)        \
    /* Lifecycle. vimraext_initialize installs the log file and logs its arguments before the lock. */             \
    X(vimraext_initialize,                        Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_set_active_device,                 Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_active_device,                     Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_active_device_ip,                  Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_set_ecr_state_callback,            Taken, Untouched,      nullptr,                     None)        \
    X(vimraext_set_application_message_callback,  Taken, Untouched,      nullptr,                     None)        \
    X(vimraext_close,                             Taken, Untouched,      nullptr,                     None)        \
    /* Each vimraext_close it makes takes the lock. */                                                             \
    X(vimraext_close_all,                         None,  Untouched,      nullptr,                     None)        \
    /* Transport: transport codes, no lock, no detail code, no ERROR line. */                                      \
    X(vimra_network_accept,                       None,  Untouched,      nullptr,                     None)        \
    X(vimra_network_connect,                      None,  Untouched,      nullptr,                     None)        \
    X(vimra_network_disconnect,                   None,  Untouched,      nullptr,                     None)        \
    X(vimra_network_write,                        None,  Untouched,      nullptr,                     None)        \
    X(vimra_network_read,                         None,  Untouched,      nullptr,                     None)        \
    X(vimra_network_local_address,                None,  Untouched,      nullptr,                     None)        \
    X(vimra_set_connection,                       None,  Untouched,      nullptr,                     None)        \
    /* ECR state: the state query checks readiness itself, after the service mode's cache. */                      \
    X(vimraext_ecr_state,                         Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_ecr_sale_state,                    Taken, ResetDetail,    nullptr,                     Own)         \
    /* Sale. The shared start-of-sale step records its own failures, not the state query's. */                     \
    X(vimraext_start_sale,                        Taken, ResetDetail,    nullptr,                     None)        \
    X(vimraext_start_sale_with_invoice,           Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_add_sale_item,                     Taken, Paired,         "vimraext_add_plu_impl",     Step)        \
    X(vimraext_add_multiple_sale_items,           Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_delete_last_sale_item,             Taken, Paired,         "delete_sale_item_impl",     Step)        \
    X(vimraext_delete_sale_item,                  Taken, Paired,         "delete_sale_item_impl",     Step)        \
    X(vimraext_add_medical_contribution,          Taken, Paired,         nullptr,                     Own)         \
    /* Payments. vimraext_add_payment does not record its sale state check, and */                                 \
    /* vimraext_end_sale_with_returned_items_slip refuses its slip type before the lock, unrecorded. */            \
    X(vimraext_add_payment,                       Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_add_payment_ext,                   Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_end_sale,                          Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_end_sale_with_invoice,             Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_end_sale_with_returned_items_slip, Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_cancel_sale,                       Taken, ResetDetail,    nullptr,                     None)        \
    /* Sale and receipt data. A null receipt record is not recorded. */                                            \
    X(vimraext_sale_state,                        Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_receipt_data,                      Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_receipt_data_ext,                  Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_transaction_amounts_of_sale,       Taken, Paired,         nullptr,                     None)        \
    X(vimraext_vat_data_of_sale,                  Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_active_acquirers,                  Taken, Paired,         "acquirers",                 StepThenOwn) \
    X(vimraext_acquirers_of_sale,                 Taken, Paired,         "acquirers",                 Step)        \
    /* Reports. vimraext_fm_data_z_no checks its range before the readiness of the report-data exports. */         \
    X(vimraext_x_report,                          Taken, ResetDetail,    "printReport",               None)        \
    X(vimraext_z_report,                          Taken, ResetDetail,    "printReport",               None)        \
    X(vimraext_x_data,                            Taken, KnownConnected, "getZReportData",            None)        \
    X(vimraext_z_data,                            Taken, KnownConnected, "getZReportData",            None)        \
    X(vimraext_fm_data_z_no,                      Taken, ResetDetail,    "getFmReportData",           None)        \
    X(vimraext_fm_data_date,                      Taken, KnownConnected, "getFmReportData",           None)        \
    X(vimraext_print_eru_copy,                    Taken, Paired,         nullptr,                     None)        \
    X(vimraext_current_z,                         Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_current_slip_no,                   Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_last_z_datetime,                   Taken, Paired,         "get_datetime_impl",         Step)        \
    X(vimraext_ecr_datetime,                      Taken, Paired,         "get_datetime_impl",         Step)        \
    /* Session and settings. The answer flag of vimraext_set_sale_type is not recorded. */                         \
    X(vimraext_login,                             Taken, Paired,         "send_message_without_data", Step)        \
    X(vimraext_logout,                            Taken, Paired,         "send_message_without_data", Step)        \
    X(vimraext_set_cashier_name,                  Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_block_ecr_keys,                    Taken, Paired,         "block_ecr_keys",            Step)        \
    X(vimraext_unblock_ecr_keys,                  Taken, Paired,         "block_ecr_keys",            Step)        \
    X(vimraext_ecr_key_blocking_status,           Taken, Paired,         nullptr,                     None)        \
    X(vimraext_sale_type,                         Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_set_sale_type,                     Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_sale_limit,                        Taken, Paired,         nullptr,                     Own)         \
    X(vimraext_set_sale_limit,                    Taken, Paired,         nullptr,                     None)        \
    X(vimraext_invoice_types,                     Taken, Paired,         nullptr,                     None)        \
    X(vimraext_set_invoice_types,                 Taken, Paired,         nullptr,                     None)        \
    X(vimraext_section_data,                      Taken, Paired,         nullptr,                     None)        \
    X(vimraext_ecr_serialno,                      Taken, KnownDevice,    nullptr,                     Own)         \
    /* Printing and the external printer. */                                                                       \
    X(vimraext_printer_set_encoding,              Taken, ResetDetail,    nullptr,                     Own)         \
    X(vimraext_printer_add_text,                  Taken, ResetDetail,    nullptr,                     None)        \
    X(vimraext_printer_add_justified_text,        Taken, ResetDetail,    nullptr,                     None)        \
    X(vimraext_printer_add_line_feed,             Taken, ResetDetail,    nullptr,                     None)        \
    X(vimraext_print_slip,                        Taken, Paired,         nullptr,                     None)        \
    X(vimraext_check_printer_paper,               Taken, Paired,         nullptr,                     None)        \
    X(vimraext_external_printer_open,             Taken, Paired,         nullptr,                     None)        \
    X(vimraext_external_printer_close,            Taken, Paired,         nullptr,                     None)        \
    X(vimraext_external_printer_write,            Taken, Paired,         nullptr,                     None)        \
    X(vimraext_external_printer_read,             Taken, Paired,         nullptr,                     None)        \
    /* Payment applications. */                                                                                    \
    X(vimraext_open_eftpos_application,           Taken, Paired,         "send_message_without_data", Step)        \
    X(vimraext_open_mealcard_application,         Taken, Paired,         "send_message_without_data", Step)        \
    X(vimraext_open_collection_application,       Taken, Paired,         "send_message_without_data", Step)        \
    X(vimraext_active_collection_applications,    Taken, Paired,         nullptr,                     None)        \
    X(vimraext_send_application_message,          Taken, Paired,         nullptr,                     None)
// clang-format on

namespace exports {

#define VIMRAEXT_DESCRIBE_EXPORT(name, lock, readiness, step, lines)                                                   \
    inline constexpr ExportDescription name{#name, ApiLock::lock, Readiness::readiness, step,                          \
                                            errorLineNames(ErrorLines::lines, #name, step)};
VIMRAEXT_EXPORT_TABLE(VIMRAEXT_DESCRIBE_EXPORT)
#undef VIMRAEXT_DESCRIBE_EXPORT

// The readiness checks read what the API lock guards.
#define VIMRAEXT_CHECK_UNLOCKED_EXPORT(name, lock, readiness, step, lines)                                             \
    static_assert(ApiLock::lock == ApiLock::Taken || Readiness::readiness == Readiness::Untouched,                     \
                  #name " checks readiness without the API lock");
VIMRAEXT_EXPORT_TABLE(VIMRAEXT_CHECK_UNLOCKED_EXPORT)
#undef VIMRAEXT_CHECK_UNLOCKED_EXPORT

// vimraext_add_payment_ext with a payment type other than 2 is exactly
// vimraext_add_payment inside this export's trace scope, ERROR lines included.
inline constexpr ExportDescription vimraext_add_payment_ext_other_types{
    vimraext_add_payment_ext.name, vimraext_add_payment.lock, vimraext_add_payment.readiness, vimraext_add_payment.step,
    vimraext_add_payment.errorLines};

}  // namespace exports

}  // namespace vimraext
