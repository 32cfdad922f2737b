// kevo-servis end to end: the real service over HTTP, the real device library
// it loads, and the simulated ECR, each in its own process.
#include "service_fixture.h"
#include "service_texts.h"
#include "status_flood.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <sys/stat.h>

namespace kevo::testing {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

TEST_F(ServiceEndToEnd, DeviceEndpoints)
{
    startConnected();
    const std::string saved = dir_.read("device_config.json");
    EXPECT_EQ(saved, std::string("{\n  \"serial_no\": \"") + kSerial + "\",\n  \"port\": " + std::to_string(devicePort_)
                         + ",\n  \"ip\": \"127.0.0.1\"\n}");

    EXPECT_EQ(api("GET", "/api/v1/device/status").body,
              "{\"success\":true,\"data\":{\"ecr_state\":7,\"sale_state\":0}}\n");

    const auto sections = api("GET", "/api/v1/device/sections");
    ASSERT_EQ(sections.status, 200u) << sections.body;
    const auto list = dataOf(sections).as_array();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].at("section"), 1);
    EXPECT_EQ(list[0].at("name"), "GIDA");

    EXPECT_EQ(api("POST", "/api/v1/device/login", R"({"cashier_name":"AYSE"})").status, 200u);
    EXPECT_TRUE(ecr_.waitFor("cashier AYSE"));

    EXPECT_EQ(api("POST", "/api/v1/device/keypad", R"({"lock":true})").body,
              "{\"success\":true,\"message\":\"Tuşlar kilitlendi\"}\n");
    EXPECT_TRUE(ecr_.waitFor("keys-blocked 1"));
    EXPECT_EQ(api("POST", "/api/v1/device/keypad", "{}").status, 200u);
    EXPECT_TRUE(ecr_.waitFor("keys-blocked 0"));
}

TEST_F(ServiceEndToEnd, FailedConnectNamesTheLibraryCodes)
{
    startEcr();
    startService();
    const auto reply = api("POST", "/api/v1/device/connect", R"({"serial_no":"SHORT","port":1})");
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body, "{\"success\":false,\"error\":\"cihaza bağlanılamadı, Hata Kodu: 4 | Detay Kodu: 1024\"}\n");
    EXPECT_EQ(dir_.read("device_config.json"), "");
}

TEST_F(ServiceEndToEnd, CheckoutWithCash)
{
    startConnected();
    const auto reply = api("POST", "/api/v1/sale/checkout", kCashBasket);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const auto data = dataOf(reply);
    EXPECT_GT(data.at("receipt_no").as_int64(), 0);
    EXPECT_GT(data.at("z_no").as_int64(), 0);
    EXPECT_EQ(data.at("total_amount").to_number<double>(), 30.0);
    EXPECT_NE(data.at("date_time").as_string(), "");
    EXPECT_TRUE(ecr_.waitFor("receipt " + std::to_string(data.at("receipt_no").as_int64())));
    expectKeypadLockedAroundPayment();
    EXPECT_EQ(api("GET", "/api/v1/device/status").body,
              "{\"success\":true,\"data\":{\"ecr_state\":7,\"sale_state\":0}}\n");
}

TEST_F(ServiceEndToEnd, StepByStepSale)
{
    startConnected({"--login-due"});
    EXPECT_EQ(api("POST", "/api/v1/sale/start").status, 200u);
    EXPECT_TRUE(ecr_.waitFor("cashier KASIYER 1"));
    EXPECT_EQ(api("POST", "/api/v1/sale/add-item", R"({"section":0,"price":3.75,"quantity":2,"name":"Simit"})").status,
              200u);
    const auto reply = api("POST", "/api/v1/sale/process", R"({"payment_type":1,"amount":7.5})");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(dataOf(reply).at("total_amount").to_number<double>(), 7.5);
    expectKeypadLockedAroundPayment();
}

TEST_F(ServiceEndToEnd, ZReportDueIsTakenBeforeTheSale)
{
    startConnected({"--z-report-due"});
    const auto reply = api("POST", "/api/v1/sale/checkout", kCashBasket);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_TRUE(service_.logged("[STATE] EcrZReportRequired — Z raporu alınıyor"));
}

struct CardCase {
    const char* outcome;
    const char* cardMs;  // each card step
    unsigned status;
    const char* error;  // empty on success
    bool saleClosed;    // the ECR ends without an open sale
    const char* paymentOutcome;
};

void PrintTo(const CardCase& c, std::ostream* os)
{
    *os << c.outcome << " in steps of " << c.cardMs << " ms";
}

class CardCheckout : public ServiceEndToEnd, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardCheckout, EndsAsTheTerminalSays)
{
    startConnected({"--card-outcome", GetParam().outcome, "--card-ms", GetParam().cardMs});
    const auto reply = api("POST", "/api/v1/sale/checkout", kCardBasket);
    EXPECT_EQ(reply.status, GetParam().status) << reply.body;
    EXPECT_EQ(dataOf(reply).at("outcome").as_string(), GetParam().paymentOutcome) << reply.body;
    if (*GetParam().error) {
        EXPECT_EQ(reply.body, std::string("{\"success\":false,\"data\":{\"outcome\":\"") + GetParam().paymentOutcome
                                  + "\"},\"error\":\"" + GetParam().error + "\"}\n");
    } else {
        const auto data = dataOf(reply);
        EXPECT_EQ(data.at("total_amount").to_number<double>(), 10.0);
        EXPECT_TRUE(ecr_.waitFor("receipt " + std::to_string(data.at("receipt_no").as_int64()) + " "
                                 + std::to_string(data.at("z_no").as_int64())))
            << reply.body;
    }
    expectKeypadLockedAroundPayment();
    if (GetParam().saleClosed) {
        expectNoOpenSale();
        // Wherever the register ended without an open sale, the next sale starts.
        const auto next = api("POST", "/api/v1/sale/checkout", kCashBasket);
        EXPECT_EQ(next.status, 200u) << next.body;
    }
}

// Card steps of 1.5 s outlast a poll, so the service sees the terminal at
// work; steps of 0 ms end between two polls, where only the ECR's state
// reports show that the terminal read the card. A payment cancelled on the
// device leaves the ECR on its cancelled screen for a moment, where it takes
// no cancel keys, so the sale may stay open there.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CardCheckout,
    ::testing::Values(CardCase{"approve", "1500", 200, "", true, "paid"},
                      CardCase{"decline", "1500", 500, "ödeme alınamadı (kart reddi veya iptal)", true, "not_paid"},
                      CardCase{"decline", "0", 500, "ödeme alınamadı (kart reddi veya iptal)", true, "not_paid"},
                      CardCase{"device-cancelled", "1500", 500, "kart ödemesi iptal edildi", false, "not_paid"}),
    [](const auto& info) {
        std::string name = info.param.outcome;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name + "InStepsOf" + info.param.cardMs + "ms";
    });

// The card payment waits for a card that never comes; a cancel request ends
// it and the sale.
TEST_F(ServiceEndToEnd, CancelDuringACardPayment)
{
    startConnected({"--card-outcome", "never-started"});
    const auto from = service_.mark();
    RawConnection checkout(apiPort_);
    checkout.send(requestBytes("POST", "/api/v1/sale/checkout", kCardBasket));
    // Once the watcher polls: a cancel before it runs has no signal to fire.
    ASSERT_TRUE(service_.waitForLog("[CHECKOUT] durum:", from));
    const auto cancel = api("POST", "/api/v1/sale/cancel");
    // The woken watcher and the cancel request race for the sale; either way
    // it ends cancelled.
    EXPECT_TRUE(cancel.status == 200u || cancel.body.find("iptal edilecek açık satış yok") != std::string::npos)
        << cancel.body;
    const auto paid = checkout.readReply();
    EXPECT_EQ(paid.status, 500u);
    EXPECT_EQ(paid.body, "{\"success\":false,\"data\":{\"outcome\":\"not_paid\"},\"error\":\"işlem iptal edildi\"}\n");
    expectKeypadLockedAroundPayment();
    expectNoOpenSale();
}

// A process amount below the amount to pay books that part and leaves the
// receipt open; a second payment of the rest closes it.
TEST_F(ServiceEndToEnd, PartialCashPaymentLeavesTheReceiptOpenForTheRest)
{
    startConnected();
    ASSERT_EQ(api("POST", "/api/v1/sale/start").status, 200u);
    ASSERT_EQ(api("POST", "/api/v1/sale/add-item", R"({"section":1,"price":10,"quantity":1,"name":"Kahve"})").status,
              200u);
    const auto part = api("POST", "/api/v1/sale/process", R"({"payment_type":1,"amount":4})");
    ASSERT_EQ(part.status, 200u) << part.body;
    EXPECT_EQ(dataOf(part), json::parse(R"({"outcome":"partial","amount_paid":4,"remaining_amount":6})")) << part.body;
    EXPECT_EQ(api("GET", "/api/v1/device/status").body,
              "{\"success\":true,\"data\":{\"ecr_state\":5,\"sale_state\":1}}\n");

    const auto rest = api("POST", "/api/v1/sale/process", R"({"payment_type":1,"amount":6})");
    ASSERT_EQ(rest.status, 200u) << rest.body;
    EXPECT_EQ(dataOf(rest).at("outcome"), "paid");
    EXPECT_EQ(dataOf(rest).at("total_amount").to_number<double>(), 10.0);
    EXPECT_TRUE(ecr_.waitFor("receipt"));
    expectNoOpenSale();
}

// While a payment runs, requests that would change the sale or the link are
// refused; status and cancel keep working, and the cancel's answer is the
// ECR's.
TEST_F(ServiceEndToEnd, RequestsThatWouldChangeTheSaleAreRefusedWhileAPaymentRuns)
{
    startConnected({"--card-ms", "3000"});
    RawConnection checkout(apiPort_);
    checkout.send(requestBytes("POST", "/api/v1/sale/checkout", kCardBasket));
    ASSERT_TRUE(ecr_.waitFor("state 11"));

    const std::string running = "{\"success\":false,\"error\":\"" + kPaymentRunning + "\"}\n";
    const struct {
        const char* path;
        std::string body;
    } refused[] = {
        {"/api/v1/sale/start", ""},
        {"/api/v1/sale/add-item", R"({"price":1,"quantity":1,"name":"Su"})"},
        {"/api/v1/device/connect", connectBody()},
        {"/api/v1/device/login", "{}"},
        {"/api/v1/device/keypad", "{}"},
    };
    for (const auto& r : refused) {
        const auto reply = api("POST", r.path, r.body);
        EXPECT_EQ(reply.status, 500u) << r.path;
        EXPECT_EQ(reply.body, running) << r.path;
    }
    EXPECT_EQ(api("GET", "/api/v1/device/status").status, 200u);

    // The card terminal is at work and the ECR refuses the cancel: the
    // payment goes on and ends as the terminal says.
    EXPECT_EQ(api("POST", "/api/v1/sale/cancel").body,
              "{\"success\":false,\"error\":\"satış iptal edilemedi, Hata Kodu: 6 | Detay Kodu: 0\"}\n");
    const auto paid = checkout.readReply();
    EXPECT_EQ(paid.status, 200u) << paid.body;
    EXPECT_EQ(json::parse(paid.body).at("data").at("outcome"), "paid") << paid.body;
    expectKeypadLockedAroundPayment();
    expectNoOpenSale();
}

// A cancel that arrives while the checkout still adds its lines (no watcher
// yet) ends it before the payment key, with the ECR's answer to the cancel.
TEST_F(ServiceEndToEnd, CancelWhileTheLinesAreAddedEndsTheCheckoutBeforeItsPayment)
{
    startConnected({"--answer-late-ms", "1500", "--late-command", "4"});
    RawConnection checkout(apiPort_);
    checkout.send(
        requestBytes("POST", "/api/v1/sale/checkout",
                     R"({"items":[{"section":1,"price":10,"name":"Kahve"},{"section":1,"price":5,"name":"Su"}],)"
                     R"("payment_type":1})"));
    ASSERT_TRUE(ecr_.waitFor("request 4"));
    const auto cancel = api("POST", "/api/v1/sale/cancel");
    EXPECT_EQ(cancel.body, "{\"success\":true,\"message\":\"Satış iptal edildi\"}\n");
    const auto paid = checkout.readReply();
    EXPECT_EQ(paid.status, 500u);
    EXPECT_EQ(paid.body, "{\"success\":false,\"data\":{\"outcome\":\"not_paid\"},\"error\":\"işlem iptal edildi\"}\n");
    EXPECT_FALSE(service_.logged("AddPayment başlıyor"));
    expectKeypadLockedAroundPayment();
    expectNoOpenSale();
}

// Two hundred clients ask for the status without pause while a card payment
// waits for its card: the cancel still gets through and ends the payment, a
// second payment is still refused, and the flood is answered with the state
// or, beyond the server's share for such requests, 503.
TEST_F(ServiceEndToEnd, CardPaymentRulesHoldUnderAStatusFlood)
{
    startConnected({"--card-outcome", "never-started"});
    const auto from = service_.mark();
    RawConnection checkout(apiPort_);
    checkout.send(requestBytes("POST", "/api/v1/sale/checkout", kCardBasket));
    ASSERT_TRUE(service_.waitForLog("[CHECKOUT] durum:", from));
    StatusFlood flood(apiPort_, 200);
    ASSERT_TRUE(flood.waitForReplies(200));

    const auto second = api("POST", "/api/v1/sale/checkout", kCashBasket);
    EXPECT_EQ(second.status, 500u);
    EXPECT_EQ(second.body,
              "{\"success\":false,\"data\":{\"outcome\":\"not_paid\"},\"error\":\"" + kPaymentRunning + "\"}\n");
    const auto cancel = api("POST", "/api/v1/sale/cancel");
    EXPECT_TRUE(cancel.status == 200u || cancel.body.find("iptal edilecek açık satış yok") != std::string::npos)
        << cancel.body;
    const auto paid = checkout.readReply();
    EXPECT_EQ(paid.status, 500u);
    EXPECT_EQ(paid.body, "{\"success\":false,\"data\":{\"outcome\":\"not_paid\"},\"error\":\"işlem iptal edildi\"}\n");

    auto replies = flood.stop();
    EXPECT_GT(replies[200], 0) << "status answered during the payment";
    for (const auto& [status, count] : replies)
        EXPECT_TRUE(status == 200 || status == 503) << count << " replies with status " << status;
    // The status requests the closed clients left queued are still answered
    // first; until then the server may refuse the next ones.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (api("GET", "/api/v1/device/status").status == 503 && std::chrono::steady_clock::now() < deadline) {
    }
    expectKeypadLockedAroundPayment();
    expectNoOpenSale();
}

TEST_F(ServiceEndToEnd, ClientLeavingCancelsTheCardPayment)
{
    startConnected({"--card-outcome", "never-started"});
    const auto from = service_.mark();
    {
        RawConnection checkout(apiPort_);
        checkout.send(requestBytes("POST", "/api/v1/sale/checkout", kCardBasket));
        ASSERT_TRUE(ecr_.waitFor("card never-started"));
    }
    // Well before the watcher's own 10 s limit for a card that never comes.
    EXPECT_TRUE(
        service_.waitForLog("Checkout İŞLEMİ BAŞARISIZ: işlem iptal edildi (istemci bağlantısı koptu)", from, 5s));
    expectKeypadLockedAroundPayment();
    expectNoOpenSale();
}

// The ECR drops its connection while the card terminal works: the service
// reconnects, locks the keypad again and still finishes the paid sale.
TEST_F(ServiceEndToEnd, LostConnectionDuringACardPaymentIsRecovered)
{
    startConnected({"--card-ms", "1500"});
    auto checkout =
        std::async(std::launch::async, [this] { return api("POST", "/api/v1/sale/checkout", kCardBasket); });
    ASSERT_TRUE(ecr_.waitFor("state 11"));
    ASSERT_TRUE(ecr_.send("drop"));
    const auto reply = checkout.get();
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_TRUE(service_.logged("[RECONNECT] Bağlantı kuruldu"));
    EXPECT_TRUE(service_.logged("[RECONNECT] Satış tuş kilidi korundu (BlockEcrKeys)"));
    EXPECT_TRUE(ecr_.waitFor("keys-blocked 0"));
}

TEST_F(ServiceEndToEnd, RestartReconnectsFromTheConfigurationFile)
{
    startConnected();
    EXPECT_EQ(service_.stop(), 0);
    startService();
    EXPECT_TRUE(service_.logged(std::string("[BAŞARILI] Kayıtlı cihaza otomatik bağlanıldı: ") + kSerial));
    EXPECT_EQ(api("GET", "/api/v1/device/status").status, 200u);
    EXPECT_EQ(api("POST", "/api/v1/sale/checkout", kCashBasket).status, 200u);
}

// Without a usable remembered device the service still starts and serves.
TEST_F(ServiceEndToEnd, StartsWithoutAUsableConfiguration)
{
    const struct {
        const char* file;  // nullptr: no file
        const char* logLine;
    } cases[] = {
        {nullptr, "[BİLGİ] Kayıtlı cihaz config yok; ilk bağlantı manuel /api/v1/device/connect ile yapılmalı"},
        {R"({"serial_no":"","port":59000})", "[BİLGİ] Kayıtlı cihaz config yok"},
        {"{\"serial_no\":", "[UYARI] Cihaz config okunamadı: "},
        {R"({"serial_no":"KQ0000000001","port":"59000"})", "[UYARI] Cihaz config okunamadı: "},
    };
    for (const auto& c : cases) {
        std::remove("device_config.json");
        if (c.file)
            std::ofstream("device_config.json") << c.file;
        startService();
        EXPECT_TRUE(service_.logged(c.logLine)) << service_.transcript();
        EXPECT_FALSE(service_.logged("otomatik bağlan")) << service_.transcript();
        EXPECT_EQ(api("GET", "/health").status, 200u);
        EXPECT_EQ(service_.stop(), 0);
    }
}

// The API opens only once the automatic connection has given up.
TEST_F(ServiceEndToEnd, UnreachableRememberedDeviceDelaysTheApi)
{
    std::ofstream("device_config.json") << R"({"serial_no":"KQ0000000001","port":)" << devicePort_ << "}";
    startService();
    const std::string log = service_.transcript();
    const auto failed = log.find("[UYARI] Otomatik bağlantı başarısız: cihaza bağlanılamadı, Hata Kodu: ");
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_LT(log.find("[BİLGİ] Kayıtlı cihazla otomatik bağlanılıyor: serial=KQ0000000001"), failed);
    EXPECT_LT(failed, log.find("portunda dinleniyor"));
}

// A token file others may read keeps the service from starting; once it is
// private, every route but /health asks for the token.
TEST_F(ServiceEndToEnd, TokenFileGuardsTheApi)
{
    std::ofstream("token") << "s3cret\n";
    ASSERT_EQ(::chmod("token", 0644), 0);
    ::setenv("KEVO_SERVIS_TOKEN_FILE", "token", 1);
    struct Unset {
        ~Unset() { ::unsetenv("KEVO_SERVIS_TOKEN_FILE"); }
    } unset;
    ASSERT_TRUE(service_.launch(apiPort_));
    EXPECT_EQ(service_.waitForExit(30s), 1);
    EXPECT_TRUE(service_.logged("[HATA] Servis başlatılamadı: token dosyası kullanılamıyor")) << service_.transcript();
    EXPECT_FALSE(service_.logged("portunda dinleniyor"));

    ASSERT_EQ(::chmod("token", 0600), 0);
    startService();
    EXPECT_FALSE(service_.logged("token olmadan"));  // loopback and a token: nothing to warn about
    EXPECT_EQ(api("GET", "/health").status, 200u);
    EXPECT_EQ(api("GET", "/api/v1/device/status").status, 401u);
    RawConnection withToken(apiPort_);
    withToken.send("GET /api/v1/device/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer s3cret\r\n\r\n");
    EXPECT_EQ(withToken.readReply().status, 500u);  // past the token: no device connected yet
}

// The service's peak resident memory, in KiB (its VmHWM).
long peakResidentKib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// A body of n copies of `element`, comma-separated, between `open` and `close`.
std::string repeated(const std::string& open, const std::string& element, std::size_t n, const std::string& close)
{
    std::string body = open;
    body.reserve(open.size() + n * (element.size() + 1) + close.size());
    for (std::size_t i = 0; i < n; ++i)
        (body += i ? "," : "") += element;
    return body + close;
}

// No request, whatever its shape, costs more than a few MB: the largest
// bodies of the shapes that cost most (a third of a million tiny items, a
// long flat array, many keys, deep nesting, one long name, many numbers)
// raise the service's peak resident size by little, where one of them once
// took hundreds of MB.
TEST_F(ServiceEndToEnd, NoRequestShapeCostsMoreThanAFewMegabytes)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory is several times what the service itself holds; the "
                    "other builds measure it";
#endif
    // Freed memory is returned at once, so the peak is what a request holds.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=0").c_str(), 1);
    startService();
    if (sanitizer)
        ::setenv("ASAN_OPTIONS", sanitizer, 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    // Every path a body takes, twice, so what the first request of each sets
    // up (the device library, loaded by the first device call, alone takes
    // more than any request) is counted before the measurement.
    for (int i = 0; i < 2; ++i)
        for (const auto& [path, body] : {std::pair{"/api/v1/sale/checkout", R"({"items":[{"price":1,"name":"Su"}]})"},
                                         {"/api/v1/sale/process", R"({"amount":1})"},
                                         {"/api/v1/sale/add-item", R"({"price":1})"},
                                         {"/api/v1/device/login", "{}"},
                                         {"/api/v1/sale/checkout", "[0]"}})
            api("POST", path, body);
    const long before = peakResidentKib(service_.pid());
    ASSERT_GT(before, 0);

    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string name(kMiB - 200, 'x');
    const struct {
        const char* path;
        std::string body;
    } shapes[] = {
        {"/api/v1/sale/checkout", repeated(R"({"items":[)", "{}", 349000, R"(],"payment_type":1})")},
        {"/api/v1/sale/checkout", repeated(R"({"items":[)", "0", 520000, "]}")},
        {"/api/v1/sale/checkout", repeated("{", R"("a":1)", 174000, "}")},
        {"/api/v1/sale/checkout",
         repeated("{\"items\":[", "[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]", 21000, "]}")},
        // Decoded whole: it reaches the journal and the device manager.
        {"/api/v1/sale/checkout", R"({"items":[{"price":1,"quantity":1,"name":")" + name + R"("}]})"},
        {"/api/v1/sale/add-item", R"({"price":1,"quantity":1,"name":")" + name + R"("})"},
        {"/api/v1/sale/process", repeated(R"({"amount":1,"x":[)", "1e309", 170000, "]}")},
        {"/api/v1/device/login", R"({"cashier_name":")" + name + R"("})"},
    };
    for (const auto& shape : shapes) {
        ASSERT_LE(shape.body.size(), kMiB);
        const auto reply = api("POST", shape.path, shape.body);
        // Refused, or past decoding and failed for want of a device.
        EXPECT_TRUE(reply.status == 400u || reply.status == 500u) << shape.body.substr(0, 80) << "\n" << reply.body;
        std::cout << shape.path << " " << shape.body.substr(0, 24) << "...: peak resident size +"
                  << peakResidentKib(service_.pid()) - before << " KiB\n";
    }
    // About 8 MiB in the sanitizer build, whose allocator and shadow add to
    // every byte; the README gives the figure of a release build.
    EXPECT_LT(peakResidentKib(service_.pid()) - before, 16 * 1024L) << "KiB";
}

TEST_F(ServiceEndToEnd, PortInUseEndsTheService)
{
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::make_address("127.0.0.1"), apiPort_});
    ASSERT_TRUE(service_.launch(apiPort_));
    EXPECT_EQ(service_.waitForExit(30s), 1);
    const std::string log = service_.transcript();
    EXPECT_NE(log.find("portunda dinleniyor..."), std::string::npos) << log;
    EXPECT_NE(log.find("[HATA] Server durduruldu: listen tcp 127.0.0.1:" + std::to_string(apiPort_) + ": bind: "),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace kevo::testing
