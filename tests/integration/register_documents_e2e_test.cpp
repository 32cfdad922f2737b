// The register's end of day and documents over the API, end to end: the real
// service, the real device library and the simulated ECR.
#include "service_fixture.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <string>

namespace kevo::testing {
namespace {

namespace json = boost::json;

// Runs reports, receipt copies, slips and cashier changes through the HTTP API and checks each
// side of the exchange: the JSON reply, and what the simulated register printed. The reply alone
// cannot show that a report was taken twice, so the tests also count matches in the transcript
// with this helper. A test first calls startConnected, which the register tests need, or
// startService, where requests must fail before a device matters. Z numbers tie the steps
// together: closing day 1 replies with 1 and moves the register on to 2.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search resumes one character further on, not after the match, so overlapping matches
    // count too: "aa" in "aaa" gives 2. The parts counted here, "z-report" and a line break,
    // cannot overlap themselves.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class RegisterDocuments : public ServiceEndToEnd {
protected:
    // The register rests on its main menu with no sale open.
    void expectMainMenu() { EXPECT_EQ(dataOf(api("GET", "/api/v1/device/status")).at("ecr_state"), 7); }
};

TEST_F(RegisterDocuments, EndOfDay)
{
    startConnected();
    EXPECT_EQ(api("POST", "/api/v1/reports/x").body, "{\"success\":true,\"message\":\"X raporu yazdırıldı\"}\n");
    EXPECT_TRUE(ecr_.waitFor("x-report"));
    expectMainMenu();

    const auto before = api("GET", "/api/v1/device/info");
    ASSERT_EQ(before.status, 200u) << before.body;
    // The whole body is compared, so key order, time format and the final line break are part of
    // the check. The z_no of 1 is the day still open, and last_z_time is the value that must have
    // changed after the closing below.
    EXPECT_EQ(before.body,
              std::string("{\"success\":true,\"data\":{\"ecr_time\":\"2025-12-15T12:00:00.000Z\",")
                  + "\"keys_blocked\":false,\"last_z_time\":\"2023-11-14T22:13:20.000Z\",\"paper_present\":true,"
                  + "\"serial_no\":\"" + kSerial + "\",\"slip_no\":1,\"z_no\":1}}\n");

    // The day is closed once: the retry under the same key is answered from
    // the journal and never reaches the register.
    const ClientHeaders key{{"Idempotency-Key", "day-1"}};
    const auto closed = api("POST", "/api/v1/reports/z", "", key);
    EXPECT_EQ(closed.body, "{\"success\":true,\"message\":\"Z raporu alındı\",\"data\":{\"z_no\":1}}\n");
    EXPECT_TRUE(ecr_.waitFor("z-report 1"));
    expectMainMenu();
    const auto retried = api("POST", "/api/v1/reports/z", "", key);
    EXPECT_EQ(retried.status, 200u);
    // Equal bodies mean the same z_no. The register is on day 2 by now, so a report really taken
    // again could not be expected to answer with 1.
    EXPECT_EQ(retried.body, closed.body);
    EXPECT_EQ(retried.header("Idempotent-Replayed"), "true");

    const auto after = dataOf(api("GET", "/api/v1/device/info"));
    EXPECT_EQ(after.at("z_no"), 2);
    EXPECT_NE(after.at("last_z_time"), "2023-11-14T22:13:20.000Z");
    // Counts over everything the register printed, so a second closing by the retry would give 2
    // here even though the reply looked right.
    EXPECT_EQ(occurrences(ecr_.transcript(), "z-report"), 1u);

    const auto zText = api("GET", "/api/v1/reports/data?kind=z&number=1");
    ASSERT_EQ(zText.status, 200u) << zText.body;
    const std::string text(dataOf(zText).at("text").as_string());
    // rfind with position 0 tests for a prefix: it can match only at the start and does not search
    // the rest of the text.
    EXPECT_EQ(text.rfind("Z RAPORU 1\nSATIR 1 ", 0), 0u) << text;
    // A text cut short would still pass the prefix check above, but not this count. One of the 21
    // line breaks ends the title, which leaves 20 after it.
    EXPECT_EQ(occurrences(text, "\n"), 21u);
    const std::string xText(dataOf(api("GET", "/api/v1/reports/data?kind=x&number=3")).at("text").as_string());
    EXPECT_EQ(xText.rfind("X RAPORU 3\n", 0), 0u) << xText;
    // The range may be given by Z numbers or by dates, one pair at a time; sending both pairs or
    // neither is answered with 400, as the table in RequestsAreCheckedBeforeTheRegister shows.
    for (const char* range : {"first_z=1&last_z=1", "first_date=2026-01-01&last_date=2026-12-31"}) {
        const auto memory = api("GET", std::string("/api/v1/reports/fiscal-memory?") + range);
        ASSERT_EQ(memory.status, 200u) << range << " " << memory.body;
        EXPECT_EQ(std::string(dataOf(memory).at("text").as_string()).rfind("MALI HAFIZA RAPORU", 0), 0u);
    }
    // The register's own code for a report it does not have.
    EXPECT_EQ(api("GET", "/api/v1/reports/data?kind=z&number=9").body,
              "{\"success\":false,\"error\":\"rapor metni alınamadı, Hata Kodu: 17 | Detay Kodu: 0\"}\n");
}

TEST_F(RegisterDocuments, ReportsWaitForTheOpenSale)
{
    startConnected();
    ASSERT_EQ(api("POST", "/api/v1/sale/start").status, 200u);
    for (const char* report : {"/api/v1/reports/z", "/api/v1/reports/x"}) {
        // Both reports use the key that the real Z report uses later. If a refusal were stored
        // under it, that later request would get a stored answer or a key conflict instead of a
        // new report.
        const auto refused = api("POST", report, "", {{"Idempotency-Key", "day-2"}});
        EXPECT_EQ(refused.status, 409u) << report;
        EXPECT_EQ(refused.body, "{\"success\":false,\"error\":\"açık satış var; rapor alınamaz (önce satışı tamamlayın "
                                "veya iptal edin, ecr=Sale)\"}\n");
    }
    // The sale has to be gone before the next request, or the report would be refused with 409
    // again.
    ASSERT_EQ(api("POST", "/api/v1/sale/cancel").status, 200u);
    // The refusal sent nothing, so its key is free for the real report.
    EXPECT_EQ(api("POST", "/api/v1/reports/z", "", {{"Idempotency-Key", "day-2"}}).status, 200u);
    // The 200 could also come from a replay; this line shows that the report reached the register.
    EXPECT_TRUE(ecr_.waitFor("z-report 1"));
}

TEST_F(RegisterDocuments, ZReportWhoseAnswerIsLostIsTakenOnce)
{
    // The register closes the day and drops the link instead of answering.
    startConnected({"--drop-before-answer", "11"});
    // No Idempotency-Key is sent, so the service must find out for itself that the day was closed
    // before the link dropped. Simply repeating the command would close a second day: z_no would
    // then be 3 and the transcript would hold two reports.
    const auto closed = api("POST", "/api/v1/reports/z");
    EXPECT_EQ(closed.body, "{\"success\":true,\"message\":\"Z raporu alındı\",\"data\":{\"z_no\":1}}\n");
    EXPECT_EQ(dataOf(api("GET", "/api/v1/device/info")).at("z_no"), 2);
    EXPECT_EQ(occurrences(ecr_.transcript(), "z-report"), 1u);
}

TEST_F(RegisterDocuments, CopiesSlipsAndTheCashier)
{
    startConnected();
    EXPECT_EQ(api("POST", "/api/v1/receipts/copy", R"({"z_no":1,"receipt_no":5})").body,
              "{\"success\":true,\"message\":\"Fiş kopyası yazdırıldı\"}\n");
    EXPECT_TRUE(ecr_.waitFor("eru-copy z=1 first=5 third=5"));

    const auto slip = api("POST", "/api/v1/print/slip",
                          R"({"lines":[{"text":"İADE FİŞİ","bold":true,"align":"center"},{"text":""},)"
                          R"({"text":"Toplam 12,50","double_height":true,"align":"right"}]})");
    EXPECT_EQ(slip.body, "{\"success\":true,\"message\":\"Bilgi fişi yazdırıldı\"}\n");
    // The encoding line, then each line with its attribute byte.
    EXPECT_TRUE(ecr_.waitFor("slip 4"));
    EXPECT_TRUE(ecr_.waitFor("slip-line 40 UTF-8"));
    EXPECT_TRUE(ecr_.waitFor("slip-line 07 İADE FİŞİ"));
    // The empty line is not dropped: it arrives as a line break, which the transcript shows as a
    // backslash and an n.
    EXPECT_TRUE(ecr_.waitFor("slip-line 06 \\n"));
    EXPECT_TRUE(ecr_.waitFor("slip-line 14  __@£#$__Toplam 12,50"));

    EXPECT_EQ(api("POST", "/api/v1/device/cashier", R"({"name":"AYŞE"})").body,
              "{\"success\":true,\"message\":\"Kasiyer adı ayarlandı\"}\n");
    EXPECT_TRUE(ecr_.waitFor("cashier AYŞE"));
    EXPECT_EQ(api("POST", "/api/v1/device/logout").body, "{\"success\":true,\"message\":\"Kasiyer çıkışı yapıldı\"}\n");
    EXPECT_TRUE(ecr_.waitFor("logout"));
    // Logging out takes the register off its main menu, so the state is 4 here and expectMainMenu
    // would fail.
    EXPECT_EQ(dataOf(api("GET", "/api/v1/device/status")).at("ecr_state"), 4);
}

// Requests the register could not carry out are refused before anything is
// sent; no device is needed to see it.
TEST_F(RegisterDocuments, RequestsAreCheckedBeforeTheRegister)
{
    startService();
    // One character over the limit of 48.
    const std::string longLine(49, 'x');
    const struct {
        const char* method;
        std::string target;
        std::string body;
        unsigned status;
        std::string error;
    } cases[] = {
        {"GET", "/api/v1/reports/x", "", 405, "Yalnızca POST desteklenir"},
        {"POST", "/api/v1/reports/data?kind=x&number=1", "", 405, "Yalnızca GET desteklenir"},
        {"GET", "/api/v1/reports/data?kind=y&number=1", "", 400, "kind x veya z olmalı"},
        {"GET", "/api/v1/reports/data?kind=z", "", 400, "number 1 ile 65535 arasında bir tam sayı olmalı"},
        {"GET", "/api/v1/reports/data?kind=z&number=65536", "", 400, "number 1 ile 65535 arasında bir tam sayı olmalı"},
        {"GET", "/api/v1/reports/data?kind=z&number=-1", "", 400, "number 1 ile 65535 arasında bir tam sayı olmalı"},
        {"GET", "/api/v1/reports/fiscal-memory", "", 400, "first_z ve last_z ya da first_date ve last_date verilmeli"},
        {"GET", "/api/v1/reports/fiscal-memory?first_z=1&last_z=2&first_date=2026-01-01&last_date=2026-01-02", "", 400,
         "first_z ve last_z ya da first_date ve last_date verilmeli"},
        {"GET", "/api/v1/reports/fiscal-memory?first_z=5&last_z=4", "", 400,
         "first_z ve last_z 1 ile 65535 arasında olmalı ve first_z last_z'den büyük olmamalı"},
        {"GET", "/api/v1/reports/fiscal-memory?first_date=2026-02-29&last_date=2026-03-01", "", 400,
         "first_date ve last_date YYYY-MM-DD biçiminde geçerli tarihler olmalı ve first_date last_date'ten sonra "
         "olmamalı"},
        {"GET", "/api/v1/reports/fiscal-memory?first_date=2026-03-02&last_date=2026-03-01", "", 400,
         "first_date ve last_date YYYY-MM-DD biçiminde geçerli tarihler olmalı ve first_date last_date'ten sonra "
         "olmamalı"},
        {"POST", "/api/v1/receipts/copy", "", 400, "Geçersiz JSON formatı"},
        {"POST", "/api/v1/receipts/copy", R"({"z_no":1})", 400, "z_no ve receipt_no 1 ile 65535 arasında olmalı"},
        {"POST", "/api/v1/receipts/copy", R"({"z_no":70000,"receipt_no":1})", 400, "Geçersiz JSON formatı"},
        {"POST", "/api/v1/print/slip", R"({"lines":[]})", 400, "fişte 1 ile 50 arasında satır olmalı"},
        {"POST", "/api/v1/print/slip", R"({"lines":[{"text":")" + longLine + R"("}]})", 400,
         "1. satır en çok 48 karakter olmalı ve kontrol karakteri içermemeli"},
        {"POST", "/api/v1/print/slip", R"({"lines":[{"text":"a"},{"text":"b\nc"}]})", 400,
         "2. satır en çok 48 karakter olmalı ve kontrol karakteri içermemeli"},
        {"POST", "/api/v1/print/slip", R"({"lines":[{"text":"a","align":"middle"}]})", 400, "Geçersiz JSON formatı"},
        {"POST", "/api/v1/device/cashier", R"({"name":""})", 400,
         "kasiyer adı 1 ile 32 karakter arasında olmalı ve kontrol karakteri içermemeli"},
    };
    for (const auto& c : cases) {
        const auto reply = api(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body;
        EXPECT_EQ(reply.body, "{\"success\":false,\"error\":\"" + c.error + "\"}\n") << c.target << " " << c.body;
    }
    // 48 characters of Turkish letters are 48, not their UTF-8 bytes.
    const auto turkish =
        api("POST", "/api/v1/print/slip",
            R"({"lines":[{"text":")" + std::string(48 / 2, ' ') + std::string("ŞĞÜİÖÇşğüiöçŞĞÜİÖÇşğüiöç") + R"("}]})");
    // The text is 24 spaces and 24 letters, 48 characters but 70 bytes, so a limit counted in
    // bytes would answer 400. Success is not expected either, as no device is connected; anything
    // but 400 means the check was passed.
    EXPECT_NE(turkish.status, 400u) << turkish.body;
    const auto badKey = api("POST", "/api/v1/reports/z", "", {{"Idempotency-Key", "with space"}});
    EXPECT_EQ(badKey.status, 400u) << badKey.body;
}

}  // namespace
}  // namespace kevo::testing
