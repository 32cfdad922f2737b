/*
 * Carries out the steps of the export frame that need no template: resolving the active device,
 * applying the readiness rule, and turning failures and escaped exceptions into result codes and
 * ERROR lines. Readiness is checked before the device is resolved, both under the API lock because
 * they read the shared state.
 */
#include "base/export_frame.h"

#include <cstring>

namespace vimraext {

ExportDevice exportDeviceLocked()
{
    const PairingRecord* record = activeRecordLocked();
    return ExportDevice{state().devices.activeSerial(), record ? record->serialNumber : QByteArray(),
                        state().mode == kServiceMode};
}

std::shared_ptr<DeviceSocket> ExportDevice::connection() const
{
    return state().connections.of(serial);
}

namespace frame_steps {

int32_t checkReadinessLocked(Readiness readiness)
{
    switch (readiness) {
    case Readiness::Untouched: return VIMRAEXT_OK;
    // Only this case clears the detail code here; Untouched leaves the previous export's value
    // readable.
    case Readiness::ResetDetail: setDetailCode(0); return VIMRAEXT_OK;
    case Readiness::Paired: return readinessCheckLocked();
    case Readiness::KnownDevice: return knownDeviceCheckLocked(false);
    case Readiness::KnownConnected: return knownDeviceCheckLocked(true);
    }
    return VIMRAEXT_OK;
}

int32_t recordFailure(const ExportDescription& description, ExportResult result)
{
    if (result.code() != VIMRAEXT_OK && result.recorded()) {
        // Null entries are skipped, so {step, name} writes two lines in that order and {nullptr,
        // nullptr} none.
        for (const char* name : description.errorLines) {
            if (name)
                recordResult(result.code(), name);
        }
    }
    return result.code();
}

namespace {

// The transport exports answer in transport codes and keep no detail code.
bool answersInTransportCodes(const ExportDescription& description)
{
    // "vimra_network_read" differs from the prefix at its sixth character and counts as transport;
    // "vimraext_login" does not.
    return std::strncmp(description.name, "vimraext_", std::strlen("vimraext_")) != 0;
}

}  // namespace

int32_t recordEscapedException(const ExportDescription& description) noexcept
{
    logEscapedException(description.name);
    if (answersInTransportCodes(description))
        return VIMRA_NET_RESOURCE_ERROR;
    setDetailCode(VIMRAEXT_DETAIL_SOCKET_RESOURCE);
    // Recording may throw as well, and an exception leaving this noexcept function would end the
    // process.
    try {
        recordResult(VIMRAEXT_COMM_FAILURE, description.name);
    } catch (...) {
    }
    return VIMRAEXT_COMM_FAILURE;
}

}  // namespace frame_steps
}  // namespace vimraext
