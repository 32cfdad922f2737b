#include "base/export_frame.h"

namespace vimraext {

ExportDevice exportDevice()
{
    const LibraryState& s = state();
    const PairingRecord* record = activeRecord();
    return ExportDevice{s.devices.activeSerial(), record ? record->serialNumber : QByteArray(), s.mode == kServiceMode};
}

std::shared_ptr<DeviceSocket> ExportDevice::connection() const
{
    return state().connections.of(serial);
}

namespace frame_steps {

int32_t checkReadiness(Readiness readiness)
{
    switch (readiness) {
    case Readiness::Untouched: return VIMRAEXT_OK;
    case Readiness::ResetDetail: setDetailCode(0); return VIMRAEXT_OK;
    case Readiness::Paired: return readinessCheck();
    case Readiness::KnownDevice: return knownDeviceCheck(false);
    case Readiness::KnownConnected: return knownDeviceCheck(true);
    }
    return VIMRAEXT_OK;
}

int32_t recordFailure(const ExportDescription& description, ExportResult result)
{
    if (result.code() != VIMRAEXT_OK && result.recorded()) {
        for (const char* name : description.errorLines) {
            if (name)
                recordResult(result.code(), name);
        }
    }
    return result.code();
}

}  // namespace frame_steps
}  // namespace vimraext
