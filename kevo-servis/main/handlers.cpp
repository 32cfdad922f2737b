/*
 * Answers the API's paths: a handler that takes a body decodes it, checks it where a check exists,
 * calls the device manager and turns the result into a reply, leaving at the first step that
 * fails. The two payment handlers hand their device call to journalledPayment as a callback, and
 * paymentReply turns its result into both the client's reply and the state for the journal.
 * makeRoutes ties paths to handlers and lanes. The handlers keep no state between requests; what
 * lasts lives in the manager and the payment services.
 */
#include "handlers.h"

#include "device_route.h"
#include "event_endpoint.h"
#include "metrics/service_metrics.h"
#include "openapi_document.h"
#include "register_endpoints.h"
#include "replies.h"
#include "requests.h"
#include "vimra/driver/units.h"
#include "vimra/config/device_config.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace kevo {
namespace {

namespace json = boost::json;

// With no sections this gives an empty JSON array, not null, so a client can loop over the data
// without a special case.
json::value sectionsData(const std::vector<SectionInfo>& sections)
{
    json::array list;
    for (const auto& section : sections)
        list.push_back(
            json::object{{"section", section.Section}, {"name", section.Name}, {"vat_rate", section.VatRate}});
    return list;
}

HttpReply health(const HttpRequest&)
{
    // Asked for often by monitors and never different: encoded once.
    static const HttpReply kAlive = success("Servis ayakta");
    // Returns a copy, so the shared reply stays unchanged. This runs inline on more than one I/O
    // thread; the language has a function's static initialised once even when two first calls
    // meet.
    return kAlive;
}

HttpReply openApi(const HttpRequest& request)
{
    // Inline routes go straight to their handler, with no comparison of methods by the session
    // first, so the handler has to turn other methods away itself.
    if (auto reply = wrongMethod(request, "GET"))
        return *reply;
    return {200, "application/yaml", std::string(openApiDocument())};
}

HttpReply metricsText(const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "GET"))
        return *reply;
    return {200, metrics::kContentType, metrics::scrape()};
}

HttpReply status(DeviceManager& manager, const HttpRequest&)
{
    // The result carries an error beside its value; the value is read only once the error is ruled
    // out.
    const auto state = manager.GetStatus();
    if (state.error)
        return failure(*state.error);
    return success("", json::object{{"ecr_state", state.value.EcrState}, {"sale_state", state.value.SaleState}});
}

HttpReply connect(DeviceManager& manager, const HttpRequest& request)
{
    ConnectRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    // Port 0 stands for the default port. It is replaced before the connection is made, so that
    // the device call, the saved config and the reply all carry the port really used.
    if (body.Port == 0)
        body.Port = kDefaultDevicePort;
    if (auto error = manager.Connect(body.SerialNo, body.IP, body.Port))
        return failure(*error);
    // Saved only after the connection succeeded, so a mistyped address never replaces a saved one.
    // The fields are set by position, with the port before the IP, while Connect takes the IP
    // first.
    DeviceConfig config{body.SerialNo, body.Port, body.IP};
    // The device is connected by now, so a config that cannot be saved is only logged and the
    // client still gets a success.
    if (auto error = SaveDeviceConfig(config))
        logf("[UYARI] Cihaz config kaydedilemedi: %s", error->text.c_str());
    return success("Cihaza soket bağlantısı başarıyla kuruldu",
                   json::object{{"port", body.Port}, {"serial_no", body.SerialNo}});
}

HttpReply login(DeviceManager& manager, const HttpRequest& request)
{
    LoginRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    // Checked before the device is involved, so a refused request leaves it untouched.
    if (auto problem = checkRequest(body))
        return failure(*problem);
    if (auto error = manager.Login(body.CashierName))
        return failure(*error);
    return success("Kasiyer girişi başarıyla yapıldı");
}

HttpReply sections(DeviceManager& manager, const HttpRequest&)
{
    const auto defined = manager.GetSections(8);
    if (defined.error)
        return failure(*defined.error);
    return success("", sectionsData(defined.value));
}

HttpReply keypad(DeviceManager& manager, const HttpRequest& request)
{
    KeypadRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    if (auto error = manager.SetKeypadLock(body.Lock))
        return failure(*error);
    // The text follows the state that was asked for, and is reached only when the device manager
    // reported no error.
    return success(body.Lock ? "Tuşlar kilitlendi" : "Tuş kilitleri açıldı");
}

HttpReply startSale(DeviceManager& manager, const HttpRequest&)
{
    if (auto error = manager.StartSale())
        return failure(*error);
    return success("Satış başarıyla başlatıldı");
}

HttpReply addItem(DeviceManager& manager, const HttpRequest& request)
{
    AddItemRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    if (auto problem = checkRequest(body))
        return failure(*problem);
    // Section 0 means section 1. The check above has run on the request as sent, so it sees the 0,
    // while the device manager gets the 1.
    if (body.Section == 0)
        body.Section = 1;
    if (auto error = manager.AddSaleItem(body.Section, body.Price, body.Quantity, body.Name))
        return failure(*error);
    return success("Ürün başarıyla eklendi");
}

// Maps the device's outcome to the journal's state. Without a default label a compiler can warn
// about an enumerator that is not handled; such a value would end as Uncertain, which claims
// neither that money was taken nor that it was not.
journal::PaymentState journalState(PaymentOutcome outcome)
{
    switch (outcome) {
    case PaymentOutcome::Paid: return journal::PaymentState::Paid;
    case PaymentOutcome::NotPaid: return journal::PaymentState::NotPaid;
    case PaymentOutcome::Partial: return journal::PaymentState::Partial;
    case PaymentOutcome::Uncertain: break;
    }
    return journal::PaymentState::Uncertain;
}

// The reply of a payment request: the result with its outcome on success, the
// amounts of a partial payment, or the failure's text with its outcome; and
// the state the journal keeps. The device manager holds the keypad for the
// payment and releases it. `flow` names the flow in the log lines ("Process",
// "Checkout"); `successLog` is the format of the success line.
JournalledReply paymentReply(const PaymentResult& result, const char* flow, const char* successLog,
                             const std::string& successMessage)
{
    const char* outcome = paymentOutcomeName(result.outcome);
    // The reply's outcome name and the journal's state both come from result.outcome, so the
    // client and the journal are told the same thing.
    const journal::PaymentState state = journalState(result.outcome);
    // The error comes first because the branches below read amounts and receipt numbers from the
    // result. A failed payment names no closed receipt (nullopt), and neither does a partial one,
    // whose receipt is still open.
    if (result.error) {
        logf("[SONUÇ] %s İŞLEMİ BAŞARISIZ: %s\n", flow, result.error->text.c_str());
        return {failure(*result.error, outcomeData(outcome)), state, std::nullopt};
    }
    // This is answered through success() although the sale is not finished, so a client must look
    // at the outcome or the remaining amount before it treats the sale as paid.
    if (result.outcome == PaymentOutcome::Partial) {
        logf("[SONUÇ] %s KISMİ ÖDEME: ödenen=%.2f kalan=%.2f\n", flow, result.AmountPaid, result.RemainingAmount);
        return {success("Kısmi ödeme alındı, fiş açık; kalan tutar ödenmeli",
                        json::object{{"outcome", outcome},
                                     {"amount_paid", result.AmountPaid},
                                     {"remaining_amount", result.RemainingAmount}}),
                state, std::nullopt};
    }
    // successLog is used as a printf format, so each caller's text must take exactly two unsigned
    // numbers, the receipt number and then the Z number.
    logf(successLog, result.value.ReceiptNo, result.value.ZNo);
    return {success(successMessage, checkoutData(result.value, outcome)), state, closedReceiptOf(result.value)};
}

HttpReply processSale(DeviceManager& manager, const PaymentServices& services, const HttpRequest& request,
                      const OneShotSignal& clientGone)
{
    SaleProcessRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    // The device has not been asked for anything yet, so the outcome is certain and the refusal
    // can say "not_paid".
    if (auto problem = checkRequest(body))
        return failure(*problem, outcomeData("not_paid"));
    logf("\n=== [İSTEK ALINDI] /api/v1/sale/process === tip=%d tutar=%.2f", body.PaymentType, body.Amount);
    // Built from the decoded fields, not from the raw body: two bodies that differ only in spacing
    // or key order give the same value here.
    const json::value decoded = json::object{{"payment_type", body.PaymentType}, {"amount", body.Amount}};
    // The callback holds the body, the manager and the signal by reference, so it may run only
    // while this call lasts and must not be kept for later. onStart is passed on to the device
    // manager unchanged.
    return journalledPayment(
        services, request, decoded, body.PaymentType, toCents(body.Amount), [&](const PaymentStartSink& onStart) {
            return paymentReply(manager.ProcessSale(clientGone, body.PaymentType, body.Amount, onStart), "Process",
                                "[SONUÇ] Process İŞLEMİ BAŞARILI! Fiş No: %u, Z No: %u\n",
                                paymentSuccessMessage(kProcessPath));
        });
}

// Keeps the order of the items and lists repeated ones separately, so the same goods in another
// order give a different value.
json::value basketData(const std::vector<SaleItem>& items)
{
    json::array list;
    for (const auto& item : items)
        list.push_back(json::object{
            {"section", item.Section}, {"price", item.Price}, {"quantity", item.Quantity}, {"name", item.Name}});
    return list;
}

HttpReply checkout(DeviceManager& manager, const PaymentServices& services, const HttpRequest& request,
                   const OneShotSignal& clientGone)
{
    CheckoutRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    // Logged before the checks, so a basket that is then refused still leaves its item count and
    // payment type in the log.
    logf("\n=== [İSTEK ALINDI] /api/v1/sale/checkout ===");
    logf("Toplam Ürün Sayısı: %zu | Ödeme Tipi: %d", body.Items.size(), body.PaymentType);
    // Tested ahead of the general check, so an empty basket gets this message.
    if (body.Items.empty())
        return failure(badRequest("Sepette en az 1 ürün olmalıdır"), outcomeData("not_paid"));
    if (auto problem = checkRequest(body))
        return failure(*problem, outcomeData("not_paid"));
    const json::value decoded = json::object{{"items", basketData(body.Items)}, {"payment_type", body.PaymentType}};
    // The request holds items but no total, so 0 goes where processSale passes its amount in
    // cents.
    return journalledPayment(services, request, decoded, body.PaymentType, 0, [&](const PaymentStartSink& onStart) {
        return paymentReply(manager.CompleteCheckout(clientGone, body.Items, body.PaymentType, onStart), "Checkout",
                            "[SONUÇ] Checkout İŞLEMİ BAŞARIYLA TAMAMLANDI! Fiş No: %u, Z No: %u\n",
                            paymentSuccessMessage(kCheckoutPath));
    });
}

// Its route has a lane apart from the payments' one, so a cancel does not have to queue behind the
// payment it may be meant for.
HttpReply cancelSale(DeviceManager& manager, const HttpRequest&)
{
    // The device manager unlocks the keypad when no payment runs; a running
    // payment releases its own hold when it ends.
    if (auto error = manager.CancelSale())
        return failure(*error);
    return success("Satış iptal edildi");
}

}  // namespace

RouteTable makeRoutes(DeviceManager& manager, PaymentServices payments)
{
    // Inline handlers run on an I/O thread, so one that waited would hold up the other connections
    // of that thread; whatever talks to the device belongs on a worker lane.
    RouteTable routes{
        {"/health", {[](const HttpRequest& request, const OneShotSignal&) { return health(request); }, Lane::Inline}},
        {"/api/v1/openapi.yaml",
         {[](const HttpRequest& request, const OneShotSignal&) { return openApi(request); }, Lane::Inline}},
        {"/metrics",
         {[](const HttpRequest& request, const OneShotSignal&) { return metricsText(request); }, Lane::Inline}},
        {"/api/v1/device/status", deviceRoute("GET", Lane::Device, manager, status)},
        {"/api/v1/device/connect", deviceRoute("POST", Lane::Device, manager, connect)},
        {"/api/v1/device/login", deviceRoute("POST", Lane::Device, manager, login)},
        {"/api/v1/device/keypad", deviceRoute("POST", Lane::Device, manager, keypad)},
        {"/api/v1/device/sections", deviceRoute("GET", Lane::Device, manager, sections)},
        {"/api/v1/sale/start", deviceRoute("POST", Lane::Device, manager, startSale)},
        {"/api/v1/sale/add-item", deviceRoute("POST", Lane::Device, manager, addItem)},
        {kProcessPath,
         deviceRoute("POST", Lane::Payment, manager,
                     [payments](DeviceManager& device, const HttpRequest& request, const OneShotSignal& clientGone) {
                         // The lambda owns a copy of the payment services, because the table lives
                         // on after makeRoutes has returned and its parameter is gone.
                         return processSale(device, payments, request, clientGone);
                     })},
        {"/api/v1/sale/cancel", deviceRoute("POST", Lane::Cancel, manager, cancelSale)},
        {kCheckoutPath,
         deviceRoute("POST", Lane::Payment, manager,
                     [payments](DeviceManager& device, const HttpRequest& request, const OneShotSignal& clientGone) {
                         return checkout(device, payments, request, clientGone);
                     })},
        {"/api/v1/sale/result",
         deviceRoute("GET", Lane::Device, manager,
                     [payments](DeviceManager&, const HttpRequest& request) { return saleResult(payments, request); })},
    };
    // A path already in the table keeps its handler: merge and emplace both skip a key that
    // exists, without an error, so a new path must be unique to take effect.
    routes.merge(registerRoutes(manager, payments));
    routes.emplace("/api/v1/events", eventsRoute(payments.events));
    return routes;
}

}  // namespace kevo
