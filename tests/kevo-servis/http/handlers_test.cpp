/*
 * Runs the service's routes over real connections against a simulated register and compares the
 * replies byte for byte. The register keeps a list of its calls, which shows what a request did to
 * the device, or that it did not get that far. Most tests send one request after the other. The
 * card payment tests hold a checkout open on a connection of its own and send further requests
 * meanwhile. The last test needs no server and checks how log lines are escaped.
 */
#include "handlers.h"

#include "openapi_document.h"
#include "service_routes_fixture.h"
#include "service_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

namespace kevo {
namespace {

using namespace std::chrono_literals;
using testing::ClientReply;
using testing::kPaymentRunning;
using testing::RawConnection;
using testing::requestBytes;

constexpr const char* kJson = "application/json; charset=utf-8";

// The routes with a view of the register's calls.
class ServiceApi : public testing::ServiceRoutes {
protected:
    // Calls of the register that match prefix.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> matching;
        for (const auto& c : device_->calls())
            if (c.rfind(prefix, 0) == 0)
                matching.push_back(c);
        return matching;
    }
};

TEST_F(ServiceApi, HealthAnswersEveryMethodWithoutTheDevice)
{
    for (const char* method : {"GET", "POST", "DELETE", "PUT"}) {
        const auto reply = call(method, "/health");
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.contentType, kJson);
        EXPECT_EQ(reply.body, "{\"success\":true,\"message\":\"Servis ayakta\"}\n");
    }
    // Health has to answer even when the register is busy or gone, so it must not have made a
    // single call.
    EXPECT_TRUE(device_->calls().empty());
}

TEST_F(ServiceApi, ServesTheApiDescriptionItWasBuiltWith)
{
    const auto reply = call("GET", "/api/v1/openapi.yaml");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.contentType, "application/yaml");
    EXPECT_EQ(reply.body, openApiDocument());
    // The comparison above would also hold if both texts were empty; this makes sure that there is
    // a document.
    EXPECT_EQ(reply.body.rfind("openapi: 3.1", 0), 0u);
    EXPECT_TRUE(device_->calls().empty());
}

// Paths are matched exactly. The reply is the plain text of an unknown path, not the JSON error of
// the service's own handlers.
TEST_F(ServiceApi, TrailingSlashIsNotFound)
{
    const auto reply = call("GET", "/api/v1/device/status/");
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(reply.body, "404 page not found\n");
}

TEST_F(ServiceApi, WrongMethodIs405)
{
    const std::string getOnly = "{\"success\":false,\"error\":\"Yalnızca GET desteklenir\"}\n";
    const std::string postOnly = "{\"success\":false,\"error\":\"Yalnızca POST desteklenir\"}\n";
    // The lower-case "get" is among the wrong ones because HTTP method names are case-sensitive.
    // Each request carries "{}", which is valid JSON, so a refusal cannot come from the body.
    const struct {
        const char* method;
        const char* path;
        const std::string& body;
    } cases[] = {
        {"POST", "/api/v1/device/status", getOnly},   {"get", "/api/v1/device/status", getOnly},
        {"POST", "/api/v1/device/sections", getOnly}, {"GET", "/api/v1/device/connect", postOnly},
        {"PUT", "/api/v1/device/login", postOnly},    {"GET", "/api/v1/device/keypad", postOnly},
        {"GET", "/api/v1/sale/start", postOnly},      {"GET", "/api/v1/sale/add-item", postOnly},
        {"DELETE", "/api/v1/sale/process", postOnly}, {"GET", "/api/v1/sale/cancel", postOnly},
        {"GET", "/api/v1/sale/checkout", postOnly},   {"POST", "/api/v1/openapi.yaml", getOnly},
    };
    for (const auto& c : cases) {
        const auto reply = call(c.method, c.path, "{}");
        EXPECT_EQ(reply.status, 405u) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
    EXPECT_TRUE(device_->calls().empty());
}

TEST_F(ServiceApi, UndecodableBodyIs400WithoutTouchingTheDevice)
{
    // The rows cover an empty body, a string where a number or a boolean belongs, 256 and -1 on
    // either side of what a section can hold, a fraction for a whole number, and a wrong type
    // inside a list. sale/start and sale/cancel are not here because they work without a body.
    const struct {
        const char* path;
        const char* body;
    } cases[] = {
        {"/api/v1/device/connect", ""},
        {"/api/v1/device/login", ""},
        {"/api/v1/device/keypad", ""},
        {"/api/v1/sale/add-item", ""},
        {"/api/v1/sale/process", ""},
        {"/api/v1/sale/checkout", ""},
        {"/api/v1/device/connect", "{\"port\":\"59000\"}"},
        {"/api/v1/device/keypad", "{\"lock\":\"true\"}"},
        {"/api/v1/sale/add-item", "{\"section\":256}"},
        {"/api/v1/sale/add-item", "{\"section\":-1}"},
        {"/api/v1/sale/process", "{\"payment_type\":1.5}"},
        {"/api/v1/sale/checkout", "{\"items\":[{\"price\":\"10\"}]}"},
    };
    for (const auto& c : cases) {
        const auto reply = call("POST", c.path, c.body);
        EXPECT_EQ(reply.status, 400u) << c.path << " " << c.body;
        EXPECT_EQ(reply.body, "{\"success\":false,\"error\":\"Geçersiz JSON formatı\"}\n") << c.path << " " << c.body;
    }
    EXPECT_TRUE(device_->calls().empty());
}

TEST_F(ServiceApi, ConnectUsesDefaultsAndRemembersTheDevice)
{
    const auto reply = call("POST", "/api/v1/device/connect", R"({"SERIAL_NO":"KQ0000000001","ip":""})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "{\"success\":true,\"message\":\"Cihaza soket bağlantısı başarıyla kuruldu\","
                          "\"data\":{\"port\":59000,\"serial_no\":\"KQ0000000001\"}}\n");
    EXPECT_EQ(callsStartingWith("Connect"), std::vector<std::string>{"Connect KQ0000000001 0.0.0.0 59000"});
    // Saved as sent: no address, so no "ip" key.
    const std::string saved = workDir_.read("device_config.json");
    EXPECT_NE(saved.find("\"KQ0000000001\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("59000"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"ip\""), std::string::npos) << saved;
}

TEST_F(ServiceApi, FailedConnectIs500AndLeavesTheFileAlone)
{
    {
        // The stream is a temporary that closes with its statement, so the file is complete before
        // the request is sent. Its serial number and port both differ from those in the request,
        // so any write by the failed connect would show.
        std::ofstream("device_config.json") << "{\"serial_no\":\"KQ0000000009\",\"port\":59001}";
    }
    const auto reply = call("POST", "/api/v1/device/connect", R"({"serial_no":"SHORT","port":59002})");
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body, "{\"success\":false,\"error\":\"cihaza bağlanılamadı, Hata Kodu: 4 | Detay Kodu: 1024\"}\n");
    EXPECT_EQ(workDir_.read("device_config.json"), "{\"serial_no\":\"KQ0000000009\",\"port\":59001}");
}

TEST_F(ServiceApi, DeviceEndpoints)
{
    device_->sections = {{1, {"GIDA", 100}}, {3, {"A&B <1>", 1800}}};
    const struct {
        const char* method;
        const char* path;
        const char* body;
        unsigned status;
        const char* reply;
    } cases[] = {
        {"GET", "/api/v1/device/status", "", 200, "{\"success\":true,\"data\":{\"ecr_state\":7,\"sale_state\":0}}\n"},
        {"GET", "/api/v1/device/sections", "", 200,
         "{\"success\":true,\"data\":[{\"section\":1,\"name\":\"GIDA\",\"vat_rate\":100},"
         "{\"section\":3,\"name\":\"A\\u0026B \\u003c1\\u003e\",\"vat_rate\":1800}]}\n"},
        {"POST", "/api/v1/device/login", "{}", 200,
         "{\"success\":true,\"message\":\"Kasiyer girişi başarıyla yapıldı\"}\n"},
        {"POST", "/api/v1/device/keypad", "{\"Lock\":true}", 200,
         "{\"success\":true,\"message\":\"Tuşlar kilitlendi\"}\n"},
        {"POST", "/api/v1/device/keypad", "{}", 200, "{\"success\":true,\"message\":\"Tuş kilitleri açıldı\"}\n"},
    };
    // The order of the rows matters: the keypad is locked by the fourth and unlocked by the fifth,
    // where a body without "lock" means false. That is why it has to be unlocked after the loop.
    for (const auto& c : cases) {
        const auto reply = call(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.contentType, kJson) << c.path;
        EXPECT_EQ(reply.body, c.reply) << c.path;
    }
    // The login body was "{}", so the name and number seen here are the defaults.
    EXPECT_EQ(callsStartingWith("Login"), std::vector<std::string>{"Login KASIYER 1"});
    EXPECT_EQ(callsStartingWith("BlockEcrKeys").size(), 1u);
    EXPECT_FALSE(device_->keypadLocked());

    // A register without sections is reported as an error, not as an empty list.
    device_->sections.clear();
    EXPECT_EQ(call("GET", "/api/v1/device/sections").body,
              "{\"success\":false,\"error\":\"cihazdan tanımlı kısım bilgisi alınamadı\"}\n");
}

TEST_F(ServiceApi, StepByStepCashSale)
{
    EXPECT_EQ(call("POST", "/api/v1/sale/start").body,
              "{\"success\":true,\"message\":\"Satış başarıyla başlatıldı\"}\n");
    // Section 0 reaches the register as section 1, as the call checked below shows. 12.5 times 2
    // makes the 25 that is paid next, and the register receives it as 2500 cents.
    EXPECT_EQ(call("POST", "/api/v1/sale/add-item", R"({"section":0,"price":12.5,"quantity":2,"name":"Çay"})").body,
              "{\"success\":true,\"message\":\"Ürün başarıyla eklendi\"}\n");
    const auto reply = call("POST", "/api/v1/sale/process", R"({"payment_type":1,"amount":25})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body,
              "{\"success\":true,\"message\":\"Ödeme tamamlandı, fiş kesildi\",\"data\":{\"receipt_no\":42,"
              "\"z_no\":7,\"total_amount\":25,\"total_vat\":2.5,\"date_time\":\"1234567\",\"outcome\":\"paid\"}}\n");
    EXPECT_EQ(callsStartingWith("AddSaleItem"), std::vector<std::string>{"AddSaleItem 1 12.500000 2.000000 Çay"});

    // The keypad is locked before the payment and unlocked after it.
    const auto calls = device_->calls();
    // Gives the position of a call in the list. A missing call gives the length of the list, which
    // is greater than any real position: without the payment call the second comparison fails, and
    // a missing unlock is left to the keypadLocked() check.
    const auto at = [&](const std::string& name) {
        return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    EXPECT_LT(at("BlockEcrKeys"), at("AddPaymentCents 1 2500"));
    EXPECT_LT(at("AddPaymentCents 1 2500"), at("UnblockEcrKeys"));
    EXPECT_FALSE(device_->keypadLocked());
    // Waited for instead of read at once, because the reply does not tell whether the line has
    // been written yet.
    EXPECT_TRUE(waitForLog("[SONUÇ] Process İŞLEMİ BAŞARILI! Fiş No: 42, Z No: 7\n"));
}

TEST_F(ServiceApi, CheckoutWithCash)
{
    // The request names no amount, so the total comes from the items: 10 times 1 plus 7.5 times 2
    // is 25. The second item also leaves out its section. The log counts 2 products, which are the
    // lines of the basket and not its 3 pieces.
    const auto reply = call("POST", "/api/v1/sale/checkout",
                            R"({"items":[{"section":2,"price":10,"quantity":1,"name":"Su"},)"
                            R"({"price":7.5,"quantity":2,"name":"Ekmek"}],"payment_type":1})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body,
              "{\"success\":true,\"message\":\"Checkout işlemi başarıyla tamamlandı, fiş kesildi\",\"data\":{"
              "\"receipt_no\":42,\"z_no\":7,\"total_amount\":25,\"total_vat\":2.5,\"date_time\":\"1234567\","
              "\"outcome\":\"paid\"}}\n");
    EXPECT_FALSE(device_->keypadLocked());
    EXPECT_EQ(device_->ecrState(), VIMRA_ECR_MAIN_MENU);
    EXPECT_TRUE(waitForLog("Toplam Ürün Sayısı: 2 | Ödeme Tipi: 1"));
}

TEST_F(ServiceApi, SaleRefusalsAre4xxOr500)
{
    // A refusal of process or checkout carries the outcome "not_paid", so the caller knows that no
    // money was taken. cancel and add-item are not payments and leave data out. An empty basket is
    // the caller's mistake and gives 400; a register in the wrong state gives 500.
    const struct {
        const char* path;
        const char* body;
        unsigned status;
        const char* error;
        const char* data = "";
    } cases[] = {
        {"/api/v1/sale/checkout", R"({"items":[],"payment_type":1})", 400, "Sepette en az 1 ürün olmalıdır",
         "\"data\":{\"outcome\":\"not_paid\"},"},
        {"/api/v1/sale/checkout", R"({"payment_type":1})", 400, "Sepette en az 1 ürün olmalıdır",
         "\"data\":{\"outcome\":\"not_paid\"},"},
        {"/api/v1/sale/cancel", "", 500, "iptal edilecek açık satış yok (ecr=MainMenu)"},
        {"/api/v1/sale/process", R"({"amount":1})", 500, "aktif satış yok (ecr=MainMenu sale=Idle)",
         "\"data\":{\"outcome\":\"not_paid\"},"},
        {"/api/v1/sale/add-item", R"({"price":1})", 500, "aktif satış yok (ecr=MainMenu sale=Idle)"},
    };
    for (const auto& c : cases) {
        const auto reply = call("POST", c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.body, std::string("{\"success\":false,") + c.data + "\"error\":\"" + c.error + "\"}\n")
            << c.path;
    }
    // Only the process request touched the keypad: locked, then unlocked.
    EXPECT_EQ(callsStartingWith("BlockEcrKeys").size(), 1u);
    EXPECT_EQ(callsStartingWith("UnblockEcrKeys").size(), 1u);
    EXPECT_FALSE(device_->keypadLocked());
}

// A card checkout whose card the register still waits for, running on its
// own connection.
class CardCheckoutRunning : public ServiceApi {
protected:
    // Returns once the register has the payment, 10 times 1 as 1000 cents of type 2. Without this
    // wait the requests that follow could arrive before the payment is running.
    void startCardCheckout()
    {
        checkout_ = std::make_unique<RawConnection>(server_->port());
        checkout_->send(requestBytes("POST", "/api/v1/sale/checkout",
                                     R"({"items":[{"price":10,"quantity":1,"name":"Kahve"}],"payment_type":2})"));
        ASSERT_TRUE(device_->waitForCall("AddPaymentCents 2 1000"));
        ASSERT_TRUE(device_->keypadLocked());
    }

    // Held by the fixture because closing this connection ends the payment. As a member of the
    // derived class it goes before the server does.
    std::unique_ptr<RawConnection> checkout_;
};

TEST_F(CardCheckoutRunning, StatusAndCancelAreServedBetweenPolls)
{
    startCardCheckout();
    // An answer at this point shows that the waiting payment does not keep the device to itself.
    // The states differ from the 7 and 0 of a register at rest.
    EXPECT_EQ(call("GET", "/api/v1/device/status").body,
              "{\"success\":true,\"data\":{\"ecr_state\":5,\"sale_state\":1}}\n");

    // A second payment is refused and leaves the running payment's keypad lock.
    const auto second = call("POST", "/api/v1/sale/checkout", R"({"items":[{"price":1}],"payment_type":1})");
    // The refused checkout must not run the unlocking that ends a payment, or the customer's card
    // payment would go on with an open keypad.
    EXPECT_EQ(second.status, 500u);
    EXPECT_EQ(second.body,
              "{\"success\":false,\"data\":{\"outcome\":\"not_paid\"},\"error\":\"" + kPaymentRunning + "\"}\n");
    EXPECT_TRUE(device_->keypadLocked());

    // The cancel wakes the watcher, which cancels the sale itself when it gets
    // there first; then the cancel request finds no open sale.
    const auto cancel = call("POST", "/api/v1/sale/cancel");
    EXPECT_TRUE(cancel.body == "{\"success\":true,\"message\":\"Satış iptal edildi\"}\n"
                || cancel.body == "{\"success\":false,\"error\":\"iptal edilecek açık satış yok (ecr=MainMenu)\"}\n")
        << cancel.body;

    // The reply to the first checkout, still unread on its own connection. Whichever side
    // cancelled the sale, it has to report "not_paid" and leave the register in its main menu with
    // the keypad unlocked.
    const auto paid = checkout_->readReply();
    EXPECT_EQ(paid.status, 500u);
    EXPECT_EQ(paid.body, "{\"success\":false,\"data\":{\"outcome\":\"not_paid\"},\"error\":\"işlem iptal edildi\"}\n");
    EXPECT_EQ(device_->ecrState(), VIMRA_ECR_MAIN_MENU);
    EXPECT_FALSE(device_->keypadLocked());
    EXPECT_FALSE(manager_.IsSalePaymentPending());
}

TEST_F(CardCheckoutRunning, ClientLeavingStopsThePayment)
{
    startCardCheckout();
    // With the connection gone there is no reply to wait for, so the log and the register's calls
    // are the signs left to go by. Each has its own wait because they happen on the server's side,
    // after close() has returned here.
    checkout_->close();
    // The watcher wakes from its sleep on the closed connection, well before
    // any of its own limits (8 s, 10 s, 180 s).
    EXPECT_TRUE(waitForLog("[SONUÇ] Checkout İŞLEMİ BAŞARISIZ: işlem iptal edildi (istemci bağlantısı koptu)\n", 3s));
    EXPECT_TRUE(device_->waitForCall("CancelSale", 1s));
    EXPECT_TRUE(device_->waitForCall("UnblockEcrKeys", 1s));
    EXPECT_EQ(device_->ecrState(), VIMRA_ECR_MAIN_MENU);
}

// Text from outside never makes a second log line or a terminal escape; the
// line feeds the flow lines are formatted with stay.
TEST(ServiceLog, ControlCharactersInsideALineAreEscaped)
{
    // Declared before the sink that refers to it. The sink is removed again before the comparison,
    // so no later line can reach the list once the test has ended.
    std::vector<std::string> lines;
    setLogSink([&lines](const std::string& line) { lines.push_back(line); });
    logf("[SONUÇ] Checkout İŞLEMİ BAŞARISIZ: %s\n", "ürün (Su\n[FAKE]\x1b[2J\r\t\x7f\xc2\x9b\xc2\xa0) eklenmedi");
    // The line feed that opens the format stays, while the two from the argument end up inside the
    // line and are written out as \n.
    logf("\n=== [İSTEK ALINDI] %s ===", "KQ\n\n");
    setLogSink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[SONUÇ] Checkout İŞLEMİ BAŞARISIZ: ürün (Su\\n[FAKE]\\x1b[2J\\r\\t\\x7f\\u009b\xc2\xa0) "
                         "eklenmedi\n",
                         "\n=== [İSTEK ALINDI] KQ\\n\\n ===",
                     }));
}

}  // namespace
}  // namespace kevo
