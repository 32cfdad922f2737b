// The payment journal's cost per payment on a real file: the row written in
// progress before the first device call, the receipt handed over, and the
// final state with the reply; each write is synced (WAL, synchronous=FULL).
// A 10-line cash checkout's request and reply as the rows' text.
#include "journal/payment_journal.h"
#include "journal/utc_time.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using kevo::journal::PaymentJournal;
using kevo::journal::PaymentRecord;
using kevo::journal::PaymentState;

std::string tenLineBasket()
{
    std::string body = R"({"items":[)";
    for (int line = 1; line <= 10; ++line)
        body += std::string(line > 1 ? "," : "") + R"({"section":1,"price":12.5,"quantity":2,"name":"Urun )"
                + std::to_string(line) + R"("})";
    return body + R"(],"payment_type":1})";
}

void JournalPerPayment(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("kevo_journal_bench_" + std::to_string(kevo::journal::unixMsNow()));
    fs::create_directories(dir);
    auto journal = PaymentJournal::open((dir / PaymentJournal::kFileName).string(), kevo::journal::unixMsNow()).journal;
    const std::string body = tenLineBasket();
    const std::string reply = R"({"success":true,"message":"Checkout işlemi başarıyla tamamlandı, fiş kesildi",)"
                              R"("data":{"receipt_no":12,"z_no":3,"total_amount":250,"total_vat":2.48,)"
                              R"("date_time":"20261215095012","outcome":"paid"}})"
                              "\n";
    long long number = 0;
    for (auto _ : state) {
        PaymentRecord record;
        record.saleId = "sale-" + std::to_string(++number);
        record.idempotencyKey = "key-" + std::to_string(number);
        record.endpoint = "/api/v1/sale/checkout";
        record.requestHash = "0123456789abcdef0123456789abcdef01234567";
        record.requestBody = body;
        record.paymentType = 1;
        record.startedAtMs = kevo::journal::unixMsNow();
        if (journal->claim(record).claim != PaymentJournal::Claim::Started
            || journal->recordStart(record.saleId, "KQ0000000001", 3, 12, 25000)
            || journal->finish(record.saleId, PaymentState::Paid, 200, reply, kevo::journal::unixMsNow())) {
            state.SkipWithError("journal write failed");
            break;
        }
    }
    journal.reset();
    fs::remove_all(dir);
}
BENCHMARK(JournalPerPayment)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
