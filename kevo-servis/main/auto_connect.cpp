/*
 * Reads the saved device configuration and makes a single connection attempt with it, logging the
 * outcome and returning normally when it fails.
 */
#include "auto_connect.h"

#include "vimra/config/device_config.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

namespace kevo {

void tryAutoConnect(DeviceManager& manager)
{
    const auto loaded = LoadDeviceConfig();
    if (loaded.error) {
        logf("[UYARI] Cihaz config okunamadı: %s", loaded.error->text.c_str());
        return;
    }
    const auto& config = loaded.value;
    // Having no saved configuration is not a failure, and one without a serial number is treated
    // the same way: no connection is tried until someone connects by hand.
    if (!config || config->SerialNo.empty()) {
        logLine("[BİLGİ] Kayıtlı cihaz config yok; ilk bağlantı manuel /api/v1/device/connect ile yapılmalı");
        return;
    }
    logf("[BİLGİ] Kayıtlı cihazla otomatik bağlanılıyor: serial=%s port=%d", config->SerialNo.c_str(), config->Port);
    if (auto error = manager.Connect(config->SerialNo, config->IP, config->Port)) {
        logf("[UYARI] Otomatik bağlantı başarısız: %s (manuel /connect ile tekrar deneyin)", error->text.c_str());
        return;
    }
    logf("[BAŞARILI] Kayıtlı cihaza otomatik bağlanıldı: %s", config->SerialNo.c_str());
}

}  // namespace kevo
