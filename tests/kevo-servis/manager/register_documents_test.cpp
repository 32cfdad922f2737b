// The register's reports and printed documents in the device manager: what
// is refused while the register is busy, and what happens when the answer to
// a request that prints is lost.
#include "manager_fixture.h"

namespace kevo::testing {
namespace {

using Calls = std::vector<std::string>;

// Connects the device and puts the ECR on the main menu before a test body runs, so a test scripts
// just what differs from that.
class RegisterDocumentsTest : public ManagerFixture {
protected:
    // The base set-up runs first, and the state is scripted after connecting so that it is what
    // later requests read. The last scripted state goes on answering once the list is used up, so
    // one main menu entry covers several reads.
    void SetUp() override
    {
        ManagerFixture::SetUp();
        connectDevice();
        driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU)});
    }
};

// A Z report closes a period and cannot be taken back, so a lost answer must not lead to a second
// request. The manager compares CurrentZNo before and after the loss: 1 then 2 proves that the
// report was made and gives success; 1 again, or a failed second read, gives the warning to check
// the paper.
TEST_F(RegisterDocumentsTest, AZReportWhoseAnswerWasLostIsNeverAskedForAgain)
{
    // Shared by the two rows where the period number cannot confirm the report. The codes are
    // those of the lost Z report answer, 2 and 517.
    const Failure lost{ErrorKind::Device,
                       "Z raporu: cihazın yanıtı alınamadı, yazdırılmış olabilir; tekrar istemeden önce kağıdı "
                       "kontrol edin, Hata Kodu: 2 | Detay Kodu: 517"};
    const struct {
        const char* name;
        std::vector<CallResult> answers;  // of the Z report requests
        // Answers to the period reads, in order: the number before the request, then the one read
        // after a lost answer. Rows with one entry never see the number change.
        std::vector<NumberAnswer> zNumbers;
        Error error;
        // ZReport calls expected for one PrintZReport. It is 2 just for detail code 512, where the
        // request never left and repeating it cannot print twice.
        int requests;
    } cases[] = {
        {"answer lost, the period moved on", {{2, 517}}, {{1, {}}, {2, {}}}, std::nullopt, 1},
        {"answer lost, the period unchanged", {{2, 517}}, {{1, {}}}, lost, 1},
        {"answer lost, the period unreadable", {{2, 517}}, {{1, {}}, {0, {2, 517}}}, lost, 1},
        {"never sent: sent again", {{2, 512}, {}}, {{1, {}}}, std::nullopt, 2},
        {"refused",
         {{8, 0}},
         {{1, {}}},
         Failure{ErrorKind::Device, "Z raporu alınamadı, Hata Kodu: 8 | Detay Kodu: 0"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_->script("ZReport", c.answers);
        driver_->scriptNumbers("CurrentZNo", c.zNumbers);
        // The driver's count runs on through the table, so a row is judged by the difference.
        const int before = driver_->count("ZReport");
        const Result<uint32_t> closed = manager_.PrintZReport();
        EXPECT_EQ(closed.error, c.error);
        // A successful report returns the number of the period it closed, 1, and not the new
        // current number 2. On failure the value is not looked at.
        if (closed.ok()) {
            EXPECT_EQ(closed.value, 1u);
        }
        EXPECT_EQ(driver_->count("ZReport") - before, c.requests);
    }
}

// A refusal has to come from the screen alone, before the register is asked to print. An open sale
// gets its own text, telling the cashier to complete or cancel it first; another unsuitable
// screen, such as an X report while a Z is due, gets the general one.
TEST_F(RegisterDocumentsTest, ReportsWaitForTheRightScreen)
{
    const struct {
        const char* name;
        int32_t screen;
        bool zReport;
        std::optional<std::string> refusal;  // as InProgress
    } cases[] = {
        {"X on the main menu", VIMRA_ECR_MAIN_MENU, false, std::nullopt},
        {"Z on the idle screen", VIMRA_ECR_IDLE, true, std::nullopt},
        {"Z when due", VIMRA_ECR_Z_REPORT_REQUIRED, true, std::nullopt},
        {"X when a Z is due", VIMRA_ECR_Z_REPORT_REQUIRED, false,
         "rapor alınamaz; cihaz uygun ekranda değil (ecr=ZReportRequired)"},
        {"Z in a sale", VIMRA_ECR_SALE, true,
         "açık satış var; rapor alınamaz (önce satışı tamamlayın veya iptal edin, ecr=Sale)"},
        {"X in an invoice sale", VIMRA_ECR_SALE_WITH_INVOICE, false,
         "açık satış var; rapor alınamaz (önce satışı tamamlayın veya iptal edin, ecr=SaleWithInvoice)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The report ends on the main menu, one period later after a Z.
        driver_->scriptStates({ecrState(c.screen), ecrState(VIMRA_ECR_MAIN_MENU)});
        driver_->script(c.zReport ? "ZReport" : "XReport", {});
        driver_->scriptNumbers("CurrentZNo", {{1, {}}, {2, {}}});
        // Marks where this row's calls begin in the record, so that a report sent by an earlier
        // row is not taken for this one.
        const auto printed = callsSinceConnect().size();
        const Error failure = c.zReport ? manager_.PrintZReport().error : manager_.PrintXReport().error;
        // Both sides are empty when the report is expected to go through, so this one comparison
        // covers success and the exact refusal text.
        EXPECT_EQ(failure ? std::optional<std::string>(failure->text) : std::nullopt, c.refusal);
        if (failure) {
            EXPECT_EQ(failure->kind, ErrorKind::InProgress);
        }
        // Kept in a local so that the begin and end iterators of the search belong to the same
        // container.
        const Calls calls = callsSinceConnect();
        const bool sent = std::find(calls.begin() + static_cast<std::ptrdiff_t>(printed), calls.end(),
                                    c.zReport ? "ZReport" : "XReport")
                          != calls.end();
        EXPECT_EQ(sent, !c.refusal);
    }
}

// A slip has no period number that could show whether it was printed, so a lost answer ends in the
// warning to check the paper. A request that never left (2, 512) is repeated, and a refusal (8, 0)
// is reported after one request.
TEST_F(RegisterDocumentsTest, PaperIsPrintedAgainOnlyWhenTheRequestNeverLeft)
{
    const struct {
        const char* name;
        std::vector<CallResult> answers;
        Error error;
        int requests;
    } cases[] = {
        {"printed", {{}}, std::nullopt, 1},
        {"never sent: sent again", {{2, 512}, {}}, std::nullopt, 2},
        {"answer lost",
         {{2, 520}},
         Failure{ErrorKind::Device,
                 "Bilgi fişi: cihazın yanıtı alınamadı, yazdırılmış olabilir; tekrar istemeden önce kağıdı kontrol "
                 "edin, Hata Kodu: 2 | Detay Kodu: 520"},
         1},
        {"refused", {{8, 0}}, Failure{ErrorKind::Device, "Bilgi fişi yazdırılamadı, Hata Kodu: 8 | Detay Kodu: 0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_->script("PrintSlip", c.answers);
        const int before = driver_->count("PrintSlip");
        const RegisterDone printed = manager_.PrintSlip({{"TEŞEKKÜRLER"}});
        EXPECT_EQ(printed.error, c.error);
        EXPECT_EQ(driver_->count("PrintSlip") - before, c.requests);
    }
}

// CheckPaper reports missing paper through its result code. That code must become PaperPresent =
// false in a successful answer, while another failure code makes the whole request fail.
TEST_F(RegisterDocumentsTest, DeviceInfoTellsMissingPaperApartFromAFailure)
{
    driver_->scriptNumbers("CurrentZNo", {{12, {}}});
    driver_->scriptNumbers("KeysBlocked", {{1, {}}});
    driver_->script("CheckPaper", {{VIMRAEXT_NO_PAPER, 0}});
    driver_->script("SerialNo", {});
    driver_->scriptNumbers("CurrentSlipNo", {{3, {}}});
    driver_->scriptNumbers("LastZDateTime", {{2512142300, {}}});
    driver_->scriptNumbers("EcrDateTime", {{2512151230, {}}});
    const Result<DeviceInfo> info = manager_.GetDeviceInfo();
    // The values below mean something only on success, so the test stops here otherwise. The error
    // text is read just when the assertion fails, when there is an error to read.
    ASSERT_TRUE(info.ok()) << info.error->text;
    EXPECT_EQ(info.value.ZNo, 12);
    EXPECT_FALSE(info.value.PaperPresent);
    EXPECT_TRUE(info.value.KeysBlocked);

    // Nothing but the paper answer changes from the successful request above, so the failure can
    // be put down to it.
    driver_->script("CheckPaper", {{VIMRAEXT_BAD_ANSWER, 0}});
    EXPECT_EQ(manager_.GetDeviceInfo().error,
              (Failure{ErrorKind::Device, "kağıt durumu okunamadı, Hata Kodu: 5 | Detay Kodu: 0"}));
}

}  // namespace
}  // namespace kevo::testing
