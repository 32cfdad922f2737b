// kevo-servis: the JSON API over HTTP in front of the device manager.
#include "access_control.h"
#include "auto_connect.h"
#include "command_line.h"
#include "event_endpoint.h"
#include "event_hub.h"
#include "handlers.h"
#include "http_server.h"
#include "journal/event_log.h"
#include "journal/payment_journal.h"
#include "journal/z_report_journal.h"
#include "journal/utc_time.h"
#include "listen_address.h"
#include "metrics/service_metrics.h"
#include "payment_gate.h"
#include "platform/memory.h"
#include "register_endpoints.h"
#include "sale_follower.h"
#include "termination_signals.h"
#include "unwritten_outcomes.h"
#include "vimra/driver/driver.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

// The journal or nothing: a service that cannot record its payments must not
// take any.
std::unique_ptr<kevo::journal::PaymentJournal> openJournal()
{
    using kevo::journal::PaymentJournal;
    auto opened = PaymentJournal::open(PaymentJournal::kFileName, kevo::journal::unixMsNow());
    if (!opened.movedAside.empty())
        kevo::logf("[UYARI] Ödeme kaydı dosyası bozuktu; %s olarak saklandı, yenisi oluşturuldu",
                   opened.movedAside.c_str());
    if (opened.error) {
        kevo::logf("[HATA] Ödeme kaydı %s açılamadı veya yazılamıyor: %s", PaymentJournal::kFileName,
                   opened.error->c_str());
        return nullptr;
    }
    if (opened.pruned > 0)
        kevo::logf("[BİLGİ] Ödeme kaydından 90 günden eski %d ödeme silindi", opened.pruned);
    const kevo::HttpReply interrupted = kevo::interruptedZReportReply();
    if (auto error = kevo::journal::ZReportJournal::prepare(*opened.journal, kevo::journal::unixMsNow(),
                                                            interrupted.status, interrupted.body)) {
        kevo::logf("[HATA] Z raporu kaydı %s hazırlanamadı: %s", PaymentJournal::kFileName, error->c_str());
        return nullptr;
    }
    return std::move(opened.journal);
}

}  // namespace

int main(int argc, char* argv[])
{
    using namespace kevo;
    if (const auto exitStatus = handleCommandLine(argc, argv, std::cout, std::cerr))
        return *exitStatus;
    // What a large request takes goes back once it is answered.
    platform::returnLargeBlocksWhenFreed();

    // A token file that cannot keep its secret stops the start before any
    // device is touched.
    auto access = loadAccessRules();
    if (access.error) {
        logf("[HATA] Servis başlatılamadı: %s", access.error->text.c_str());
        return EXIT_FAILURE;
    }

    // Reachable from the network without a token, anyone there could run the
    // till: such a start is refused before anything else happens.
    const std::string configured = configuredListenAddress();
    const auto address = parseListenAddress(configured);
    if (address && access.value.token.empty() && !isLoopbackHost(address->host)) {
        logf("[HATA] Servis başlatılamadı: API %s adresinde token olmadan dinleyemez, ağdaki herkes kasayı "
             "yönetebilirdi; %s ile bir token dosyası verin veya bir loopback adresi (127.0.0.1) kullanın",
             configured.c_str(), kTokenFileVariable);
        return EXIT_FAILURE;
    }

    // Every journal write is timed, from the first.
    journal::setWriteObserver(&metrics::journalWriteEnded);
    const auto journal = openJournal();
    if (!journal)
        return EXIT_FAILURE;
    std::int64_t lastEventId = 0;
    if (auto error = journal::EventLog::prepare(*journal, journal::unixMsNow(), lastEventId)) {
        logf("[HATA] Olay kaydı %s hazırlanamadı: %s", journal::PaymentJournal::kFileName, error->c_str());
        return EXIT_FAILURE;
    }
    EventHub events(journal::EventLog(*journal), lastEventId);
    events.publish("service", "{\"state\":\"started\"}");
    // Creating the binding loads nothing; the library is loaded on first use.
    const auto driver = std::make_shared<Driver>();
    DeviceEvents deviceEvents(events);
    driver->setObserver(deviceEvents.observer());
    DeviceManager manager(driver);
    UnwrittenOutcomes unwritten;
    SaleFollower follower(manager, *journal, unwritten);
    follower.adoptUnfinished();
    // The API opens only after this, so a slow device delays the start.
    tryAutoConnect(manager);
    // Payments a stopped run left open are resolved before new ones come.
    follower.followOnce();

    PaymentGate gate;
    RequestPolicy policy = makeRequestPolicy(std::move(access.value));
    policy.replied = &metrics::httpReplied;
    HttpServer server(makeRoutes(manager, PaymentServices{*journal, gate, unwritten, &events, &deviceEvents}),
                      ServerTimeouts{}, std::move(policy));
    logf("[BAŞARILI] Kevo-Servis (Vimra API) %s portunda dinleniyor...",
         address ? std::to_string(address->port).c_str() : configured.c_str());
    const auto error = address ? server.listen(address->host, address->port)
                               : std::optional<std::string>("listen tcp " + configured + ": invalid address");
    if (error) {
        logf("[HATA] Server durduruldu: %s", error->c_str());
        return EXIT_FAILURE;
    }
    {
        // The running payment ends within its own bounds, its reply and
        // journal row are written, then the server stops. A second signal
        // ends the process at any point of this, the device session's close
        // included.
        TerminationSignals signals([&](int signal) {
            gate.close();
            logf("[BİLGİ] Durdurma sinyali (%d): yeni ödeme alınmıyor, süren ödeme bekleniyor", signal);
            events.publish("service", "{\"state\":\"stopping\"}");
            gate.waitUntilIdle();
            // The streams end after the running payment's last events.
            events.close();
            server.drainAndStop();
        });
        follower.start();
        server.serve();
        follower.stop();
        if (const std::size_t left = unwritten.writeTo(*journal))
            logf("[UYARI] %zu ödemenin sonucu kayda yazılamadı; kayıtları bir sonraki açılışta ECR'den çözülecek",
                 left);
        manager.CloseSession();
        // The library may still report; nothing reaches the stream any more.
        driver->setObserver({});
    }
    logLine("[BİLGİ] Servis durduruldu");
    return EXIT_SUCCESS;
}
