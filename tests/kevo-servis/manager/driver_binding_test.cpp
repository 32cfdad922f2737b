// The binding against a real shared library loaded through the platform
// loader: the scripted stand-in library built beside the tests.
#include "platform/dynamic_library.h"
#include "vimra/driver/driver.h"
#include "vimra/driver/units.h"
#include "vimra/log/service_log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kevo {
namespace {

// Plain file names: found through the test program's own search path.
constexpr const char* kScripted = "libscripted_vimraext.so";
// This library loads but lacks vimraext_z_report, so one lookup fails while the others succeed.
constexpr const char* kWithoutZReport = "libscripted_vimraext_no_z.so";

// The test's own way into the library that the Driver under test also loads. Both open the same
// file name and so reach the same loaded instance: codes set here are what the driver's calls
// return, and the counters read here count the driver's calls.
class ScriptedLibrary {
public:
    explicit ScriptedLibrary(const char* file)
    {
        std::string error;
        handle_ = platform::loadLibrary(file, error);
        EXPECT_NE(handle_, nullptr) << error;
        // The handle is not released here, so the library's codes and counters can outlive one
        // test. The reset gives each test a fresh start, which is why this object is made before
        // the driver is used.
        fn<void()>("scripted_reset")();
    }
    // Looks an export up by name on each use. The cast checks nothing, so the caller must give the
    // export's exact signature.
    template <typename Signature> Signature* fn(const char* name)
    {
        std::string error;
        void* address = platform::findSymbol(handle_, name, error);
        EXPECT_NE(address, nullptr) << error;
        return reinterpret_cast<Signature*>(address);
    }
    void setCode(const char* name, int32_t code) { fn<void(const char*, int32_t)>("scripted_set_code")(name, code); }
    void setDetail(int32_t detail) { fn<void(int32_t)>("scripted_set_detail")(detail); }
    int calls(const char* name) { return fn<int(const char*)>("scripted_calls")(name); }

private:
    void* handle_ = nullptr;
};

class DriverBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogSink([this](const std::string& line) { logLines_.push_back(line); });
    }
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { setLogSink(nullptr); }

    std::vector<std::string> logLines_;
};

// The price is multiplied by 100 in binary first and rounded afterwards. 12.345 gives 1234.5 and
// so 1235, but 1.005 is stored slightly below its decimal value, gives just under 100.5 and ends
// as 100. A negative price becomes 0.
TEST(UnitConversion, RoundsHalvesAwayFromZeroAfterTheBinaryProduct)
{
    struct Case {
        double price;
        uint64_t cents;
    };
    for (const Case& c :
         std::vector<Case>{{12.345, 1235}, {1.005, 100}, {0.015, 2}, {0.014, 1}, {10.0, 1000}, {0, 0}, {-3.5, 0}}) {
        EXPECT_EQ(toCents(c.price), c.cents) << c.price;
    }
    EXPECT_EQ(toThousandths(1.0005), 1001u);
    EXPECT_EQ(toThousandths(0.5), 500u);
    EXPECT_EQ(toThousandths(2), 2000u);
    // 1e12 times 1000 does not fit in 32 bits, so the result stops at the largest value instead of
    // wrapping round.
    EXPECT_EQ(toThousandths(1e12), UINT32_MAX);
}

TEST(UnitConversion, SaleLineRecordCutsLongNamesAtByte96)
{
    const std::string longName(120, 'x');
    const VimraEcrSaleItem record = Driver::makeSaleItemRecord(3, 12.345, 0.5, longName);
    EXPECT_EQ(record.UnitPrice, 1235u);
    EXPECT_EQ(record.Multiplier, 500u);
    EXPECT_EQ(record.Section, 3);
    EXPECT_EQ(std::string(record.Name), std::string(96, 'x'));
    EXPECT_EQ(record.Name[96], '\0');
    EXPECT_EQ(record.DiscountRate, 0);
    EXPECT_EQ(record.DiscountAmount, 0u);
    EXPECT_EQ(record.Unit, 0);
}

// A cut never leaves half a character: the register would print garbage.
TEST(UnitConversion, SaleLineNamesAreCutAtACharacterBoundary)
{
    const struct {
        std::string name;
        std::string sent;
    } cases[] = {
        {std::string(95, 'x') + "Çay", std::string(95, 'x')},        // Ç would end at byte 97
        {std::string(94, 'x') + "Çay", std::string(94, 'x') + "Ç"},  // Ç ends at byte 96
        {std::string(94, 'x') + "€uro", std::string(94, 'x')},       // € takes three bytes
        {std::string(92, 'x') + "😀😀", std::string(92, 'x') + "😀"},   // four-byte characters
        {"Çay", "Çay"},
    };
    for (const auto& c : cases) {
        const VimraEcrSaleItem record = Driver::makeSaleItemRecord(1, 1, 1, c.name);
        EXPECT_EQ(std::string(record.Name), c.sent) << c.name;
    }
}

// The detail is fetched through a second export, so its call counter shows exactly when the
// binding asked for it.
TEST_F(DriverBindingTest, DetailIsReadOnceAfterAFailureAndNeverAfterSuccess)
{
    ScriptedLibrary library(kScripted);
    Driver driver(kScripted);

    EXPECT_TRUE(driver.StartSale().ok());
    EXPECT_EQ(library.calls("vimraext_error_detail"), 0);

    library.setCode("vimraext_cancel_sale", 6);
    library.setDetail(517);
    const CallResult failed = driver.CancelSale();
    EXPECT_EQ(failed.code, 6);
    EXPECT_EQ(failed.detail, 517);
    EXPECT_EQ(library.calls("vimraext_error_detail"), 1);

    // The keypad exports report their code only.
    library.setCode("vimraext_block_ecr_keys", 2);
    const CallResult keys = driver.BlockEcrKeys();
    EXPECT_EQ(keys.code, 2);
    EXPECT_EQ(keys.detail, 0);
    // The count still stands at 1 from the failed cancel, so the keypad failure did not fetch the
    // detail of 517 that is still set.
    EXPECT_EQ(library.calls("vimraext_error_detail"), 1);
}

// Connecting takes two library calls, initialise and then set the active device. The second is
// made only when the first returned 0, and the caller gets the first one's code and detail.
TEST_F(DriverBindingTest, ConnectStopsAtAFailedInitialiseAndRefusesPortsBeyond16Bits)
{
    ScriptedLibrary library(kScripted);
    Driver driver(kScripted);

    library.setCode("vimraext_initialize", 4);
    library.setDetail(1024);
    const CallResult failed = driver.Connect("SHORT", "0.0.0.0", 59000);
    EXPECT_EQ(failed.code, 4);
    EXPECT_EQ(failed.detail, 1024);
    EXPECT_EQ(library.calls("vimraext_set_active_device"), 0);

    library.setCode("vimraext_initialize", 0);
    EXPECT_TRUE(driver.Connect("ABCDEFGHIJKL", "0.0.0.0", 59000).ok());
    EXPECT_EQ(library.calls("vimraext_set_active_device"), 1);
    EXPECT_EQ(library.fn<uint16_t()>("scripted_last_port")(), 59000);

    // 70000 is above 65535 and would arrive as 4464 if cut to 16 bits. The binding answers code 4
    // itself: the initialise count stays at 2, one failed call and one good one.
    EXPECT_EQ(driver.Connect("ABCDEFGHIJKL", "0.0.0.0", 70000).code, 4);
    EXPECT_EQ(library.calls("vimraext_initialize"), 2);

    // A text holding a zero byte cannot be copied and goes as a null address.
    driver.Connect(std::string("ABCDEF\0HIJKL", 12), "0.0.0.0", 59000);
    EXPECT_TRUE(library.fn<bool()>("scripted_last_serial_was_null")());
}

TEST_F(DriverBindingTest, RecordsAndAmountsCrossTheBoundaryIntact)
{
    ScriptedLibrary library(kScripted);
    Driver driver(kScripted);

    // The record shows the conversions at work: 1.005 arrives as 100 hundredths and 1.0005 as 1001
    // thousandths.
    ASSERT_TRUE(driver.AddSaleItem(2, 1.005, 1.0005, "Çay").ok());
    const VimraEcrSaleItem* item = library.fn<const VimraEcrSaleItem*()>("scripted_last_item")();
    EXPECT_EQ(item->UnitPrice, 100u);
    EXPECT_EQ(item->Multiplier, 1001u);
    EXPECT_EQ(item->Section, 2);
    EXPECT_STREQ(item->Name, "Çay");

    // The amount is 4294967297, one more than 32 bits can count. Cut to 32 bits anywhere on the
    // way it would arrive as 1.
    ASSERT_TRUE(driver.AddPaymentCents(2, 0x1'0000'0001ull).ok());
    EXPECT_EQ(library.fn<uint64_t()>("scripted_last_amount")(), 0x1'0000'0001ull);
    EXPECT_EQ(library.fn<uint32_t()>("scripted_last_payment_type")(), 2u);

    const FullSaleStateAnswer sale = driver.GetFullSaleState();
    EXPECT_EQ(sale.saleState, VIMRA_SALE_WAITING_FOR_INPUT);
    EXPECT_EQ(uint64_t{sale.totals.AmountToPay}, 1234u);  // a copy: the record is packed
    EXPECT_EQ(sale.receipt.ReceiptNo, 17u);

    ASSERT_TRUE(driver.Login("KASIYER 2").ok());
    EXPECT_STREQ(library.fn<const char*()>("scripted_last_cashier")(), "KASIYER 2");

    const SectionDataAnswer section = driver.GetSectionData(1);
    // The scripted name is 97 bytes long and has to come back whole.
    EXPECT_EQ(section.name, std::string(97, 'K'));
    EXPECT_EQ(section.vatRate, 18u);
    // A failed query gives an empty name and rate 0, so nothing of the good answer just before
    // shows through.
    library.setCode("vimraext_section_data", 8);
    const SectionDataAnswer failed = driver.GetSectionData(1);
    EXPECT_EQ(failed.name, "");
    EXPECT_EQ(failed.vatRate, 0u);
    EXPECT_EQ(failed.result.code, 8);
}

// Constructing the driver with a missing file does not fail; the first call does. Its code differs
// from kCommunicationFailure, so a caller can tell a missing library from a lost link.
TEST_F(DriverBindingTest, MissingLibraryIsAFailedCallThatNamesTheFile)
{
    Driver driver("libvimraext-not-installed.so");
    const CallResult result = driver.StartSale();
    EXPECT_NE(result.code, 0);
    EXPECT_NE(result.code, kCommunicationFailure);
    EXPECT_EQ(result.detail, 0);
    // One failed call writes one log line, and that line is where the file name can be found.
    ASSERT_EQ(logLines_.size(), 1u);
    EXPECT_NE(logLines_[0].find("libvimraext-not-installed.so"), std::string::npos) << logLines_[0];
    driver.Close();  // a call without result must not fail either
}

// The library itself loads, so only the call that needs the absent export fails, with
// kLibraryUnavailable and no detail.
TEST_F(DriverBindingTest, MissingExportIsAFailedCallThatNamesTheExport)
{
    ScriptedLibrary library(kWithoutZReport);
    Driver driver(kWithoutZReport);
    const CallResult result = driver.ZReport();
    EXPECT_EQ(result.code, kLibraryUnavailable);
    EXPECT_EQ(result.detail, 0);
    ASSERT_EQ(logLines_.size(), 1u);
    EXPECT_NE(logLines_[0].find("vimraext_z_report"), std::string::npos) << logLines_[0];
    // The other exports keep working.
    EXPECT_TRUE(driver.StartSale().ok());
}

// Both connections register the callback again, yet one report from the library reaches the
// handler once. A new registration replaces the last one and does not add to it.
TEST_F(DriverBindingTest, EveryConnectionRegistersTheStateReportCallback)
{
    ScriptedLibrary library(kScripted);
    Driver driver(kScripted);
    // The handler refers to this vector, which is declared after the driver and so destroyed
    // before it. The handler is cleared below while both still exist.
    std::vector<std::pair<int32_t, int32_t>> reports;
    driver.SetStateReportHandler(
        [&](int32_t ecrState, int32_t saleState) { reports.emplace_back(ecrState, saleState); });
    ASSERT_TRUE(driver.Connect("ABCDEFGHIJKL", "0.0.0.0", 59000).ok());
    ASSERT_TRUE(driver.Connect("ABCDEFGHIJKL", "0.0.0.0", 59000).ok());
    EXPECT_EQ(library.calls("vimraext_set_ecr_state_callback"), 2);

    // The library reports ECR state 5 with sale state 1.
    const std::vector<std::pair<int32_t, int32_t>> oneReport{{5, 1}};
    library.fn<void()>("scripted_report_state")();
    EXPECT_EQ(reports, oneReport);
    // With no handler set, the library can still report, and the report is dropped without a
    // failure.
    driver.SetStateReportHandler(nullptr);
    library.fn<void()>("scripted_report_state")();
    EXPECT_EQ(reports, oneReport);
}

}  // namespace
}  // namespace kevo
