// The journalled payment endpoints over real HTTP: idempotency keys, replays,
// the sale result endpoint and the refusal while shutting down, with the real
// device manager, a scripted register and a real journal file.
#include "payment_endpoints.h"

#include "sale_follower.h"
#include "service_routes_fixture.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/resource.h>

namespace kevo {
namespace {

using namespace std::chrono_literals;
using testing::ClientHeaders;
using testing::ClientReply;
using testing::RawConnection;
using testing::requestBytes;
namespace json = boost::json;

// One item, 10 × 1, with payment_type 1: checkout of this basket finishes within the request and
// answers 200.
constexpr const char* kCashBasket = R"({"items":[{"section":1,"price":10,"quantity":1,"name":"Su"}],"payment_type":1})";
// Differs from the cash basket in payment_type alone. Tests that need a payment still in flight
// send this one and end it through /api/v1/sale/cancel.
constexpr const char* kCardBasket = R"({"items":[{"section":1,"price":10,"quantity":1,"name":"Su"}],"payment_type":2})";

ClientHeaders withKey(const std::string& key)
{
    return {{"Idempotency-Key", key}};
}

// at() throws when data or outcome is missing, which fails the test, so use this on replies that
// carry both.
std::string outcomeOf(const ClientReply& reply)
{
    return std::string(json::parse(reply.body).at("data").at("outcome").as_string());
}

// Adds a connected register to the service fixture, and counters over the scripted device's call
// log. Tests compare a count taken before a request with one taken after it to show whether the
// request reached the device.
class PaymentEndpoints : public testing::ServiceRoutes {
protected:
    // Connect's result tests true on failure, hence EXPECT_FALSE. This runs before each test body,
    // so the calls made while connecting are already in the log when a test takes its first count.
    PaymentEndpoints() { EXPECT_FALSE(manager_.Connect("KQ0000000001", "", 0)); }

    // Counts polls too, so a before and after comparison holds only while no payment is running;
    // use saleCalls() otherwise.
    std::size_t deviceCalls() const { return device_->calls().size(); }
    // Calls that change the ECR (a running payment's polls do not).
    std::size_t saleCalls() const
    {
        // A logged call is text that begins with the call's name. rfind(changing, 0) can match at
        // position 0 only, which makes it a prefix test, and none of the five names is a prefix of
        // another, so a call is counted once at most.
        std::size_t count = 0;
        for (const auto& call : device_->calls())
            for (const char* changing : {"StartSale", "AddSaleItem", "AddPaymentCents", "EndSale", "CancelSale"})
                if (call.rfind(changing, 0) == 0)
                    ++count;
        return count;
    }
};

TEST_F(PaymentEndpoints, BadKeysAreRefusedBeforeTheDevice)
{
    const std::size_t before = deviceCalls();
    // Each key breaks one rule: 65 characters is one over the limit, then come a space, a tab, and
    // the two UTF-8 bytes of ç, which are outside ASCII.
    for (const std::string& key :
         {std::string(65, 'k'), std::string("iki kelime"), std::string("tab\tkey"), std::string("\xc3\xa7")}) {
        const auto reply = call("POST", "/api/v1/sale/checkout", kCashBasket, withKey(key));
        EXPECT_EQ(reply.status, 400u) << key;
        EXPECT_EQ(reply.body, "{\"success\":false,\"error\":\"Idempotency-Key geçersiz: 1-64 karakter, boşluksuz "
                              "yazdırılabilir ASCII olmalı\"}\n");
    }
    // Compared before the next request, because that one is accepted and does reach the device.
    EXPECT_EQ(deviceCalls(), before);
    // Both upper edges at once: 64 characters is the longest key, and ~ (0x7e) is the last
    // printable ASCII character.
    EXPECT_EQ(call("POST", "/api/v1/sale/checkout", kCashBasket, withKey(std::string(64, '~'))).status, 200u);
}

// Values the register cannot take are refused before anything is journalled
// or sent: no row, no device call, whatever the request's shape.
TEST_F(PaymentEndpoints, ValuesOutsideTheRegistersRangesAre400BeforeTheJournal)
{
    // Repeats item count times with commas between. An item may itself hold several objects, as
    // the case with a fault in its second product does.
    const auto basket = [](const std::string& item, int count = 1) {
        std::string items;
        for (int i = 0; i < count; ++i)
            items += (i ? "," : "") + item;
        return "{\"items\":[" + items + "],\"payment_type\":1}";
    };
    // One product in section 1 with the given fields. The fields are raw JSON text, so a case can
    // send numbers and escapes that a JSON library would not write.
    const auto line = [&](const std::string& fields) { return basket("{\"section\":1," + fields + "}"); };
    const std::string price = "fiyat 0 ile 9999999999999.99 arasında bir sayı olmalı";
    const std::string quantity = "miktar 0 ile 999999.999 arasında bir sayı olmalı";
    const std::string amount = "tutar 0 ile 9999999999999.99 arasında bir sayı olmalı";
    const std::string control = "ürün adı kontrol karakteri içeriyor (yalnızca yazdırılabilir karakterler)";
    // 1e309 and 1e400 are beyond a double's range, yet they must end in the range message and not
    // in a JSON format error. 10000000000000 is one cent above the highest price. 9999999999999 ×
    // 2 has both factors in range, but the line total 19999999999998 is over the limit. The number
    // that opens a message is the product's position counted from 1, while the refusal of 501
    // products names none.
    const struct {
        const char* path;
        std::string body;
        std::string error;
    } cases[] = {
        {"/api/v1/sale/checkout", line(R"("price":1e309,"quantity":1,"name":"Su")"), "1. ürün: " + price},
        {"/api/v1/sale/checkout", line(R"("price":-1e309,"quantity":1,"name":"Su")"), "1. ürün: " + price},
        {"/api/v1/sale/checkout", line(R"("price":-0.01,"quantity":1,"name":"Su")"), "1. ürün: " + price},
        {"/api/v1/sale/checkout", line(R"("price":1e20,"quantity":1,"name":"Su")"), "1. ürün: " + price},
        {"/api/v1/sale/checkout", line(R"("price":10000000000000,"quantity":1,"name":"Su")"), "1. ürün: " + price},
        {"/api/v1/sale/checkout", line(R"("price":10,"quantity":-1,"name":"Su")"), "1. ürün: " + quantity},
        {"/api/v1/sale/checkout", line(R"("price":10,"quantity":1000000,"name":"Su")"), "1. ürün: " + quantity},
        {"/api/v1/sale/checkout", line(R"("price":10,"quantity":1e400,"name":"Su")"), "1. ürün: " + quantity},
        {"/api/v1/sale/checkout", line(R"("price":9999999999999,"quantity":2,"name":"Su")"),
         "1. ürün: satır tutarı (fiyat × miktar) 9999999999999.99 sınırını aşıyor"},
        {"/api/v1/sale/checkout", line(R"("price":1,"quantity":1,"name":"Su\n[FAKE]")"), "1. ürün: " + control},
        {"/api/v1/sale/checkout", line(R"("price":1,"quantity":1,"name":"\u001b[2J")"), "1. ürün: " + control},
        {"/api/v1/sale/checkout", line(R"("price":1,"quantity":1,"name":"a\u0000b")"), "1. ürün: " + control},
        {"/api/v1/sale/checkout", line(R"("price":1,"quantity":1,"name":"a\u007fb")"), "1. ürün: " + control},
        {"/api/v1/sale/checkout", line(R"("price":1,"quantity":1,"name":"a\u009bb")"), "1. ürün: " + control},
        {"/api/v1/sale/checkout", basket(R"({"price":1,"name":"Su"},{"price":1,"quantity":2,"name":"Çay\r"})"),
         "2. ürün: " + control},
        {"/api/v1/sale/checkout", basket("{}", 501), "Sepette en fazla 500 ürün olabilir"},
        {"/api/v1/sale/process", R"({"payment_type":1,"amount":1e309})", amount},
        {"/api/v1/sale/process", R"({"payment_type":1,"amount":-5})", amount},
        {"/api/v1/sale/process", R"({"payment_type":1,"amount":1e20})", amount},
    };
    const std::size_t before = deviceCalls();
    for (const auto& c : cases) {
        // All the cases share one key, so a single lookup of that key after the loop shows whether
        // any of them left a row.
        const auto reply = call("POST", c.path, c.body, withKey("bad-request"));
        EXPECT_EQ(reply.status, 400u) << c.body.substr(0, 200);
        // These bodies were decoded and then refused, so the reply states the outcome not_paid.
        // The oversized body below fails while it is read, and its reply has no data.
        EXPECT_EQ(reply.body, "{\"success\":false,\"data\":{\"outcome\":\"not_paid\"},\"error\":\"" + c.error + "\"}\n")
            << c.body.substr(0, 200);
    }
    // A body of a third of a million tiny items would need more memory for
    // its JSON than any basket: refused while it is read.
    const auto huge = call("POST", "/api/v1/sale/checkout", basket("{}", 349001), withKey("bad-request"));
    // 349001 pairs of braces, 349000 commas and the wrapper come to 1047031 bytes. The format
    // error, in place of the 500 product message, shows that this request ends in decoding and
    // does not get as far as the basket check.
    EXPECT_EQ(huge.status, 400u);
    EXPECT_EQ(huge.body, "{\"success\":false,\"error\":\"Geçersiz JSON formatı\"}\n");
    EXPECT_EQ(deviceCalls(), before);
    // With no parameter the endpoint looks for the latest payment, so a 404 here means the journal
    // holds no payment at all.
    EXPECT_EQ(call("GET", "/api/v1/sale/result").status, 404u);
    EXPECT_EQ(call("GET", "/api/v1/sale/result?idempotency_key=bad-request").status, 404u);

    // The edges themselves, rounded as the register takes them, still pay.
    const auto edge =
        call("POST", "/api/v1/sale/checkout", line(R"("price":0.005,"quantity":999999.999,"name":"Ölçü birimi ✓ ~")"));
    // 0.005 is half a cent and 999999.999 is the highest quantity allowed. The name mixes Turkish
    // letters, a symbol and ~, none of which is a control character.
    EXPECT_EQ(edge.status, 200u) << edge.body;
}

// A retry with the same key gets the first reply byte for byte and reaches
// no device; the same request spelt differently is the same request; another
// request under that key is refused.
TEST_F(PaymentEndpoints, SameKeyReplaysTheStoredReply)
{
    const auto first = call("POST", "/api/v1/sale/checkout", kCashBasket, withKey("order-17"));
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(outcomeOf(first), "paid");
    // The id has to come back unchanged on a replay and differ for a new payment, so it is kept
    // for both comparisons.
    const std::string saleId = first.header("Kevo-Sale-Id");
    EXPECT_FALSE(saleId.empty());
    EXPECT_EQ(first.header("Idempotent-Replayed"), "");

    // Taken after the first payment, so that anything a replay or a refused reuse sends to the
    // device shows up as a difference.
    const std::size_t before = deviceCalls();
    // Differs from kCashBasket in letter case, key order, white space, 10.0 for 10 and an unknown
    // key. Requests are therefore matched by their decoded values and not by their bytes.
    const std::string respelt =
        R"({ "PAYMENT_TYPE": 1, "items": [ {"name":"Su","price":10.0,"quantity":1,"section":1,"extra":true} ] })";
    for (const std::string& body : {std::string(kCashBasket), respelt}) {
        const auto again = call("POST", "/api/v1/sale/checkout", body, withKey("order-17"));
        EXPECT_EQ(again.status, first.status);
        EXPECT_EQ(again.body, first.body);
        EXPECT_EQ(again.header("Idempotent-Replayed"), "true");
        EXPECT_EQ(again.header("Kevo-Sale-Id"), saleId);
    }
    const std::string keyReused = "{\"success\":false,\"error\":\"bu Idempotency-Key farklı bir ödeme isteğiyle "
                                  "kullanılmış\"}\n";
    // A change of payment type alone makes it another request.
    EXPECT_EQ(call("POST", "/api/v1/sale/checkout", kCardBasket, withKey("order-17")).body, keyReused);
    // The same total of 10 and the same payment type, but sent to the other endpoint: that too
    // counts as a different request under the key.
    EXPECT_EQ(call("POST", "/api/v1/sale/process", R"({"payment_type":1,"amount":10})", withKey("order-17")).body,
              keyReused);
    // Must come before the request without a key, which does add device calls.
    EXPECT_EQ(deviceCalls(), before);

    // Without a key every request is a payment of its own, under a new id.
    const auto unkeyed = call("POST", "/api/v1/sale/checkout", kCashBasket);
    EXPECT_EQ(unkeyed.status, 200u);
    EXPECT_NE(unkeyed.header("Kevo-Sale-Id"), saleId);
    EXPECT_GT(deviceCalls(), before);
}

// Two requests with one key at the same moment, on two connections: one
// payment reaches the ECR; the other is told it runs, or gets its reply.
TEST_F(PaymentEndpoints, TwoRequestsWithOneKeyAtOnceMakeOnePayment)
{
    // How the two requests interleave varies from run to run, so the race is tried five times,
    // each time under a new key.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string key = "twice-" + std::to_string(round);
        const std::string bytes = requestBytes("POST", "/api/v1/sale/checkout", kCashBasket, withKey(key));
        RawConnection a(server_->port());
        RawConnection b(server_->port());
        // Both requests are sent before either reply is read. Reading a's reply first would let
        // its payment finish and leave no overlap to test.
        a.send(bytes);
        b.send(bytes);
        const ClientReply replies[] = {a.readReply(), b.readReply()};
        int paid = 0;
        for (const ClientReply& reply : replies) {
            // A 200 without the replay header marks the request that made the payment. The other
            // one may arrive while it runs (409) or after it has ended (replayed), and both are
            // correct.
            if (reply.status == 200u && reply.header("Idempotent-Replayed").empty()) {
                ++paid;
                continue;
            }
            EXPECT_TRUE(reply.status == 409u || reply.header("Idempotent-Replayed") == "true") << reply.body;
        }
        EXPECT_EQ(paid, 1);
    }
    // The replies alone could hide a second payment, so the device log is counted as well: five
    // rounds with one AddPaymentCents each make 5.
    std::size_t payments = 0;
    for (const auto& call : device_->calls())
        payments += call.rfind("AddPaymentCents", 0) == 0;
    EXPECT_EQ(payments, 5u);
}

// While the key's payment runs, a retry is told so and touches nothing; the
// result endpoint shows the row in progress.
TEST_F(PaymentEndpoints, RunningKeyIsBusyAndVisible)
{
    // This reply comes only once the payment ends, so the request needs a connection of its own
    // while call() sends the others.
    RawConnection running(server_->port());
    running.send(requestBytes("POST", "/api/v1/sale/checkout", kCardBasket, withKey("kart-1")));
    // Without this wait the retry could arrive before the first request has claimed the key, and
    // would then start the payment itself.
    ASSERT_TRUE(device_->waitForCall("AddPaymentCents"));
    // saleCalls() and not deviceCalls(), because the running payment keeps polling the register
    // between the two counts.
    const std::size_t before = saleCalls();

    const auto busy = call("POST", "/api/v1/sale/checkout", kCardBasket, withKey("kart-1"));
    EXPECT_EQ(busy.status, 409u);
    EXPECT_EQ(busy.body, "{\"success\":false,\"data\":{\"idempotency_key\":\"kart-1\",\"state\":\"in_progress\"},"
                         "\"error\":\"bu Idempotency-Key ile başlatılan ödeme sürüyor; sonucu /api/v1/sale/result ile "
                         "sorun\"}\n");
    EXPECT_EQ(saleCalls(), before);

    const auto pending = call("GET", "/api/v1/sale/result?idempotency_key=kart-1");
    ASSERT_EQ(pending.status, 200u) << pending.body;
    const auto data = json::parse(pending.body).at("data");
    EXPECT_EQ(data.at("state"), "in_progress");
    // The reply, its status and the finish time do not exist yet. They are present as nulls and
    // not left out, so the object keeps its shape.
    EXPECT_TRUE(data.at("reply").is_null());
    EXPECT_TRUE(data.at("http_status").is_null());
    EXPECT_TRUE(data.at("finished_at").is_null());

    // The cancel arrives on another connection and makes the waiting checkout answer, which is
    // what lets readReply() below return.
    ASSERT_EQ(call("POST", "/api/v1/sale/cancel").status, 200u);
    const auto cancelled = running.readReply();
    EXPECT_EQ(cancelled.status, 500u);
    const auto replay = call("POST", "/api/v1/sale/checkout", kCardBasket, withKey("kart-1"));
    // A cancelled payment is a finished one: the key replays its 500 and does not start a second
    // attempt. A client that wants to pay again needs a new key.
    EXPECT_EQ(replay.body, cancelled.body);
    EXPECT_EQ(replay.header("Idempotent-Replayed"), "true");
}

// Holds every regular file at its size while it lives, as a full disk does
// (the process's file size limit of 0 stands in for it).
class FullDisk {
public:
    // Writing past the file size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored the write fails with an error instead. The initialiser runs before the
    // body, so the signal is already ignored when the limit drops.
    FullDisk() : previousHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit none = previous_;
        // Only the soft limit is lowered. The hard limit stays as it was, since a process without
        // privileges could not raise it again in the destructor. Sockets are not regular files, so
        // HTTP goes on working.
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        // Restored after the limit, the reverse of the constructor's order, so that no write meets
        // the zero limit with the default action back in place.
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another object
    // still needs them lowered.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    // The limit and the handler found at construction, put back by the destructor. Both belong to
    // the whole process, so keep the object's scope short.
    rlimit previous_{};
    void (*previousHandler_)(int);
};

// The journal does not take a payment's final row: the reply still goes
// out, a retry with the key gets that reply (never "still running"), the
// result endpoint shows it, and the row is written once the journal takes
// writes again.
TEST_F(PaymentEndpoints, AnOutcomeTheJournalDidNotTakeAnswersFromMemoryUntilWritten)
{
    RawConnection running(server_->port());
    running.send(requestBytes("POST", "/api/v1/sale/checkout", kCardBasket, withKey("disk-1")));
    // The payment must be under way, with its in-progress row already journalled, before the disk
    // fills. Then the final row is the one write that fails.
    ASSERT_TRUE(device_->waitForCall("AddPaymentCents"));
    ClientReply cancelled;
    {
        FullDisk full;
        ASSERT_EQ(call("POST", "/api/v1/sale/cancel").status, 200u);
        cancelled = running.readReply();
        ASSERT_EQ(cancelled.status, 500u) << cancelled.body;
        EXPECT_EQ(outcomeOf(cancelled), "not_paid");

        // The journal still says in progress at this point, as the check on the record below
        // shows, so this reply can only come from the outcome held in memory.
        const auto replay = call("POST", "/api/v1/sale/checkout", kCardBasket, withKey("disk-1"));
        EXPECT_EQ(replay.status, 500u);
        EXPECT_EQ(replay.body, cancelled.body);
        EXPECT_EQ(replay.header("Idempotent-Replayed"), "true");
        const auto result = call("GET", "/api/v1/sale/result?idempotency_key=disk-1");
        EXPECT_EQ(json::parse(result.body).at("data").at("state"), "not_paid") << result.body;
        // Reads the journal directly, past the endpoint, to show that the stored row and the
        // endpoint's answer differ while the disk is full.
        EXPECT_EQ(journal_->byIdempotencyKey("disk-1").record->state, journal::PaymentState::InProgress);
        // writeTo() returns how many outcomes are still unwritten: 1 while writes fail, and 0 at
        // the end of the test.
        EXPECT_EQ(unwritten_.writeTo(*journal_), 1u) << "the disk is still full";
    }
    // Works on the same journal and the same unwritten outcomes as the server. The single pass is
    // called by hand once the disk takes writes again, so the test does not wait on a timer.
    SaleFollower follower(manager_, *journal_, unwritten_);
    follower.followOnce();
    const auto row = journal_->byIdempotencyKey("disk-1").record;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, journal::PaymentState::NotPaid);
    // The stored text has to equal what the client was sent, or a replay read from the journal
    // would differ from the one given from memory.
    EXPECT_EQ(row->replyBody, cancelled.body);
    EXPECT_EQ(unwritten_.writeTo(*journal_), 0u);
}

TEST_F(PaymentEndpoints, ResultEndpointFindsByKeyByIdAndLatest)
{
    EXPECT_EQ(call("GET", "/api/v1/sale/result").body,
              "{\"success\":false,\"error\":\"bu ödeme için kayıt bulunamadı\"}\n");
    const auto keyed = call("POST", "/api/v1/sale/checkout", kCashBasket, withKey("a b"));
    ASSERT_EQ(keyed.status, 400u);  // a space is not allowed: nothing journalled
    // + and / are allowed in a key but have meanings of their own in a URL, which makes this key a
    // test of the query's decoding.
    const auto paid = call("POST", "/api/v1/sale/checkout", kCashBasket, withKey("a+b/c"));
    ASSERT_EQ(paid.status, 200u);
    // Made last and without a key, so it can be found by its id or as the latest payment, and it
    // stands for a payment that closes no receipt.
    const auto unkeyed = call("POST", "/api/v1/sale/process", R"({"payment_type":1,"amount":5})");

    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // %2B and %2F decode to + and /. A bare + in a query is commonly read as a space.
    const auto byKey = call("GET", "/api/v1/sale/result?idempotency_key=a%2Bb%2Fc");
    ASSERT_EQ(byKey.status, 200u) << byKey.body;
    const auto data = json::parse(byKey.body).at("data").as_object();
    // Comparing two Boost.JSON objects ignores the order of their members, so the names are
    // collected in a list to check the order too.
    std::vector<std::string> keys;
    for (const auto& member : data)
        keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sale_id", "idempotency_key", "state", "http_status", "reply",
                                              "started_at", "finished_at", "receipt"}));
    EXPECT_EQ(data.at("sale_id"), paid.header("Kevo-Sale-Id").c_str());
    EXPECT_EQ(data.at("idempotency_key"), "a+b/c");
    EXPECT_EQ(data.at("state"), "paid");
    EXPECT_EQ(data.at("http_status"), 200);
    // The stored reply is embedded as a JSON object and not as a quoted string, so it can be
    // compared with the parsed body.
    EXPECT_EQ(data.at("reply"), json::parse(paid.body));
    EXPECT_TRUE(std::regex_match(std::string(data.at("started_at").as_string()), rfc3339));
    EXPECT_TRUE(std::regex_match(std::string(data.at("finished_at").as_string()), rfc3339));
    const json::object reply = json::parse(paid.body).at("data").as_object();
    // The receipt repeats five fields of the reply's data, so both must give the same values.
    EXPECT_EQ(data.at("receipt"), (json::object{{"receipt_no", reply.at("receipt_no")},
                                                {"z_no", reply.at("z_no")},
                                                {"total_amount", reply.at("total_amount")},
                                                {"total_vat", reply.at("total_vat")},
                                                {"date_time", reply.at("date_time")}}));

    const auto byId = call("GET", "/api/v1/sale/result?sale_id=" + unkeyed.header("Kevo-Sale-Id"));
    EXPECT_EQ(json::parse(byId.body).at("data").at("reply"), json::parse(unkeyed.body));
    EXPECT_TRUE(json::parse(byId.body).at("data").at("idempotency_key").is_null());
    EXPECT_TRUE(json::parse(byId.body).at("data").at("receipt").is_null()) << "a partial payment closed no receipt";
    // Without parameters the latest payment is returned. That is the one without a key, so the
    // body must match the lookup by id byte for byte.
    EXPECT_EQ(call("GET", "/api/v1/sale/result").body, byId.body);

    EXPECT_EQ(call("GET", "/api/v1/sale/result?idempotency_key=unknown").status, 404u);
    EXPECT_EQ(call("GET", "/api/v1/sale/result?sale_id=unknown").status, 404u);
    // The path exists but takes no POST, hence 405 and not 404.
    EXPECT_EQ(call("POST", "/api/v1/sale/result").status, 405u);
}

// After the shutdown signal no payment starts; the rest of the API still
// answers (a running payment can still be cancelled).
TEST_F(PaymentEndpoints, ShutdownRefusesNewPayments)
{
    // Closing the gate is what shutdown does to payments; the server itself keeps running, so the
    // requests below still get answers.
    gate_.close();
    const std::size_t before = deviceCalls();
    for (const char* path : {"/api/v1/sale/checkout", "/api/v1/sale/process"}) {
        const auto reply = call("POST", path, kCashBasket, withKey("late"));
        EXPECT_EQ(reply.status, 503u);
        EXPECT_EQ(reply.body, "{\"success\":false,\"error\":\"servis kapanıyor; yeni ödeme isteği alınmıyor\"}\n");
    }
    EXPECT_EQ(deviceCalls(), before);
    EXPECT_EQ(call("GET", "/api/v1/device/status").status, 200u);
    // The refusal comes before the journal, so the key "late" is left unused.
    EXPECT_FALSE(journal_->latest().record);
}

}  // namespace
}  // namespace kevo
