#include "handlers.h"

#include "json_reply.h"
#include "openapi_document.h"
#include "requests.h"
#include "vimra/config/device_config.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace kevo {
namespace {

namespace json = boost::json;

HttpReply jsonReply(unsigned status, const Response& response)
{
    return {status, "application/json; charset=utf-8", encodeResponse(response)};
}

HttpReply failure(unsigned status, std::string error)
{
    Response response;
    response.error = std::move(error);
    return jsonReply(status, response);
}

HttpReply success(std::string message, std::optional<json::value> data = std::nullopt)
{
    Response response;
    response.success = true;
    response.message = std::move(message);
    response.data = std::move(data);
    return jsonReply(200, response);
}

HttpReply badJson() { return failure(400, "Geçersiz JSON formatı"); }

// The 405 reply when the request's method is not `method`.
std::optional<HttpReply> wrongMethod(const HttpRequest& request, const std::string& method)
{
    if (request.method == method)
        return std::nullopt;
    return failure(405, "Yalnızca " + method + " desteklenir");
}

json::value checkoutData(const CheckoutResult& result)
{
    return json::object{{"receipt_no", result.ReceiptNo},
                        {"z_no", result.ZNo},
                        {"total_amount", result.TotalAmount},
                        {"total_vat", result.TotalVat},
                        {"date_time", result.DateTime}};
}

json::value sectionsData(const std::vector<SectionInfo>& sections)
{
    json::array list;
    for (const auto& section : sections)
        list.push_back(json::object{{"section", section.Section}, {"name", section.Name}, {"vat_rate", section.VatRate}});
    return list;
}

HttpReply health(const HttpRequest&)
{
    return success("Servis ayakta");
}

HttpReply openApi(const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "GET"))
        return *reply;
    return {200, "application/yaml", std::string(openApiDocument())};
}

HttpReply status(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "GET"))
        return *reply;
    const auto state = manager.GetStatus();
    if (state.error)
        return failure(500, *state.error);
    return success("", json::object{{"ecr_state", state.value.EcrState}, {"sale_state", state.value.SaleState}});
}

HttpReply connect(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    ConnectRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    if (body.Port == 0)
        body.Port = kDefaultDevicePort;
    if (auto error = manager.Connect(body.SerialNo, body.IP, body.Port))
        return failure(500, *error);
    DeviceConfig config{body.SerialNo, body.Port, body.IP};
    if (auto error = SaveDeviceConfig(config))
        logf("[UYARI] Cihaz config kaydedilemedi: %s", error->c_str());
    return success("Cihaza soket bağlantısı başarıyla kuruldu",
                   json::object{{"port", body.Port}, {"serial_no", body.SerialNo}});
}

HttpReply login(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    LoginRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    if (auto error = manager.Login(body.CashierName))
        return failure(500, *error);
    return success("Kasiyer girişi başarıyla yapıldı");
}

HttpReply sections(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "GET"))
        return *reply;
    const auto defined = manager.GetSections(8);
    if (defined.error)
        return failure(500, *defined.error);
    return success("", sectionsData(defined.value));
}

HttpReply keypad(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    KeypadRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    if (auto error = manager.SetKeypadLock(body.Lock))
        return failure(500, *error);
    return success(body.Lock ? "Tuşlar kilitlendi" : "Tuş kilitleri açıldı");
}

HttpReply startSale(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    if (auto error = manager.StartSale())
        return failure(500, *error);
    return success("Satış başarıyla başlatıldı");
}

HttpReply addItem(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    AddItemRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    if (body.Section == 0)
        body.Section = 1;
    if (auto error = manager.AddSaleItem(body.Section, body.Price, body.Quantity, body.Name))
        return failure(500, *error);
    return success("Ürün başarıyla eklendi");
}

// Runs one payment with the keypad locked for the sale, unlocked afterwards
// whatever the outcome. `flow` names the flow in the log lines ("Process",
// "Checkout"); `successLog` is the format of the success line.
template <class Pay>
HttpReply payWithKeypadLocked(DeviceManager& manager, const char* flow, const char* successLog,
                              const std::string& successMessage, Pay pay)
{
    if (auto error = manager.SetSaleKeypadLock(true)) {
        logf("[UYARI] %s öncesi tuş kilidi başarısız: %s", flow, error->c_str());
        return failure(500, "Tuşlar kilitlenemedi: " + *error);
    }
    const Result<CheckoutResult> result = pay();
    if (result.error)
        logf("[SONUÇ] %s İŞLEMİ BAŞARISIZ: %s\n", flow, result.error->c_str());
    else
        logf(successLog, result.value.ReceiptNo, result.value.ZNo);
    // A request refused because another payment runs must not unlock the
    // keypad under that payment; its own handler unlocks when it ends.
    if (!manager.IsSalePaymentPending()) {
        if (auto error = manager.SetSaleKeypadLock(false))
            logf("[UYARI] %s sonrası tuş kilidi açılamadı: %s", flow, error->c_str());
    }
    if (result.error)
        return failure(500, *result.error);
    return success(successMessage, checkoutData(result.value));
}

HttpReply processSale(DeviceManager& manager, const HttpRequest& request, const OneShotSignal& clientGone)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    SaleProcessRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    logf("\n=== [İSTEK ALINDI] /api/v1/sale/process === tip=%d tutar=%.2f", body.PaymentType, body.Amount);
    return payWithKeypadLocked(manager, "Process", "[SONUÇ] Process İŞLEMİ BAŞARILI! Fiş No: %u, Z No: %u\n",
                               "Ödeme tamamlandı, fiş kesildi",
                               [&] { return manager.ProcessSale(clientGone, body.PaymentType, body.Amount); });
}

HttpReply checkout(DeviceManager& manager, const HttpRequest& request, const OneShotSignal& clientGone)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    CheckoutRequest body;
    if (!decodeRequest(request.body, body))
        return badJson();
    logf("\n=== [İSTEK ALINDI] /api/v1/sale/checkout ===");
    logf("Toplam Ürün Sayısı: %zu | Ödeme Tipi: %d", body.Items.size(), body.PaymentType);
    if (body.Items.empty())
        return failure(400, "Sepette en az 1 ürün olmalıdır");
    return payWithKeypadLocked(
        manager, "Checkout", "[SONUÇ] Checkout İŞLEMİ BAŞARIYLA TAMAMLANDI! Fiş No: %u, Z No: %u\n",
        "Checkout işlemi başarıyla tamamlandı, fiş kesildi",
        [&] { return manager.CompleteCheckout(clientGone, body.Items, body.PaymentType); });
}

HttpReply cancelSale(DeviceManager& manager, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "POST"))
        return *reply;
    // A running payment unlocks the keypad itself when it returns.
    const bool paymentRunning = manager.IsSalePaymentPending();
    if (auto error = manager.CancelSale())
        return failure(500, *error);
    if (!paymentRunning) {
        if (auto error = manager.SetSaleKeypadLock(false))
            logf("[UYARI] İptal sonrası tuş kilidi açılamadı: %s", error->c_str());
    }
    return success("Satış iptal edildi");
}

// Adapts a handler that does not look at the client's connection.
template <class Handler>
RouteHandler withManager(DeviceManager& manager, Handler handler)
{
    return [&manager, handler](const HttpRequest& request, const OneShotSignal&) { return handler(manager, request); };
}

template <class Handler>
RouteHandler withManagerAndClient(DeviceManager& manager, Handler handler)
{
    return [&manager, handler](const HttpRequest& request, const OneShotSignal& clientGone) {
        return handler(manager, request, clientGone);
    };
}

} // namespace

RouteTable makeRoutes(DeviceManager& manager)
{
    return {
        {"/health", [](const HttpRequest& request, const OneShotSignal&) { return health(request); }},
        {"/api/v1/openapi.yaml", [](const HttpRequest& request, const OneShotSignal&) { return openApi(request); }},
        {"/api/v1/device/status", withManager(manager, status)},
        {"/api/v1/device/connect", withManager(manager, connect)},
        {"/api/v1/device/login", withManager(manager, login)},
        {"/api/v1/device/keypad", withManager(manager, keypad)},
        {"/api/v1/device/sections", withManager(manager, sections)},
        {"/api/v1/sale/start", withManager(manager, startSale)},
        {"/api/v1/sale/add-item", withManager(manager, addItem)},
        {"/api/v1/sale/process", withManagerAndClient(manager, processSale)},
        {"/api/v1/sale/cancel", withManager(manager, cancelSale)},
        {"/api/v1/sale/checkout", withManagerAndClient(manager, checkout)},
    };
}

} // namespace kevo
