// kevo-servis: the JSON API over HTTP in front of the device manager.
#include "access_control.h"
#include "auto_connect.h"
#include "command_line.h"
#include "handlers.h"
#include "http_server.h"
#include "listen_address.h"
#include "vimra/driver/driver.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

#include <cstdlib>
#include <iostream>
#include <memory>

int main(int argc, char* argv[])
{
    using namespace kevo;
    if (const auto exitStatus = handleCommandLine(argc, argv, std::cout, std::cerr))
        return *exitStatus;

    // A token file that cannot keep its secret stops the start before any
    // device is touched.
    auto access = loadAccessRules();
    if (access.error) {
        logf("[HATA] Servis başlatılamadı: %s", access.error->c_str());
        return EXIT_FAILURE;
    }

    // Creating the binding loads nothing; the library is loaded on first use.
    DeviceManager manager(std::make_shared<Driver>());
    // The API opens only after this, so a slow device delays the start.
    tryAutoConnect(manager);

    const std::string configured = configuredListenAddress();
    const auto address = parseListenAddress(configured);
    if (address && access.value.token.empty() && !isLoopbackHost(address->host))
        logf("[UYARI] API %s adresinde token olmadan dinliyor: ağdaki herkes kasayı yönetebilir (%s ile bir token "
             "dosyası verin)",
             configured.c_str(), kTokenFileVariable);
    HttpServer server(makeRoutes(manager), ServerTimeouts{}, makeRequestPolicy(std::move(access.value)));
    logf("[BAŞARILI] Kevo-Servis (Vimra API) %s portunda dinleniyor...",
         address ? std::to_string(address->port).c_str() : configured.c_str());
    const auto error = address ? server.listen(address->host, address->port)
                               : std::optional<std::string>("listen tcp " + configured + ": invalid address");
    if (error) {
        logf("[HATA] Server durduruldu: %s", error->c_str());
        return EXIT_FAILURE;
    }
    server.serve();
    return EXIT_SUCCESS;
}
