// The lifecycle exports: start the library and connect a device, choose and
// report the active device, register the host callbacks, close devices.

#include "vimraext.h"

#include "ExtDevice/gmp3_util/ca_set.h"
#include "ExtDevice/gmp3_util/crypto_primitives.h"
#include "base/export_table.h"
#include "base/outside_text.h"
#include "base/version.h"
#include "connection/application_digest.h"
#include "connection/connection_helper.h"
#include "connection/mac_address.h"
#include "connection/pairing.h"
#include "connection/worker_thread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QThread>

#include <cstring>
#include <mutex>

namespace vimraext {
namespace {

constexpr int kSerialLength = 12;
constexpr int kAccessCodeAddressLength = 7;

// Length of text, counting no further than limit.
int boundedLength(const char* text, int limit)
{
    return static_cast<int>(qstrnlen(text, static_cast<uint>(limit)));
}

bool hasSerialLength(const char* serialNo)
{
    return boundedLength(serialNo, kSerialLength + 1) == kSerialLength;
}

// The toolkit needs an application object for its event machinery; a host's
// own is used as it is and never deleted.
void ensureApplicationLocked() REQUIRES(state().apiLock)
{
    if (state().application)
        return;
    if (QCoreApplication* hostApplication = QCoreApplication::instance()) {
        state().application = hostApplication;
        state().ownsApplication = false;
        return;
    }
    static int argumentCount = 0;
    static char* arguments[] = {nullptr};
    state().application = new QCoreApplication(argumentCount, arguments);
    state().ownsApplication = true;
}

void ensureWorkerLocked() REQUIRES(state().apiLock)
{
    if (state().worker)
        return;
    state().workerThread = new WorkerThread;
    state().worker = state().workerThread->worker();
}

void tearDownWorkerLocked() REQUIRES(state().apiLock)
{
    if (!state().worker)
        return;
    WorkerThread* thread = state().workerThread;
    state().worker = nullptr;
    state().workerThread = nullptr;
    // Returns once the thread has ended, with the worker deleted on it.
    delete thread;
    state().ecrStateCallback = nullptr;
    state().applicationMessageCallback = nullptr;
}

// Hosts may call the exports from any thread, and the thread that created our
// application object may have ended by now. The toolkit only lets an object be
// deleted on its own thread, so from any other thread the object stays as the
// process's application object and the next initialise takes it as the host's.
void releaseApplicationLocked() REQUIRES(state().apiLock)
{
    if (state().ownsApplication && state().application->thread() == QThread::currentThread())
        delete state().application;
    state().application = nullptr;
    state().ownsApplication = false;
}

// The characters after the twelfth of the serial-number argument must be the
// SHA-1 (lower-case hex) of serial, today's local date and the start of the
// address; whoever issues service codes composes them the same way.
bool accessCodeAccepted(const char* serialNo, const char* address)
{
    if (boundedLength(serialNo, kSerialLength + 1) <= kSerialLength
        || boundedLength(address, kAccessCodeAddressLength) < kAccessCodeAddressLength)
        return false;
    const QByteArray composed = QByteArray(serialNo, kSerialLength)
                                + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toLatin1()
                                + QByteArray(address, kAccessCodeAddressLength);
    const QByteArray expected = QCryptographicHash::hash(composed, QCryptographicHash::Sha1).toHex();
    return equalInConstantTime(QByteArray(serialNo + kSerialLength), expected);
}

// Service mode: pair on the key-exchange connection alone, without the
// device connection; a later ordinary initialise connects without pairing.
int32_t pairDirectlyLocked(const QByteArray& serial, const char* address, quint16 port) REQUIRES(state().apiLock)
{
    QByteArray digest;
    if (!computeApplicationDigest(&digest)) {
        ConnectionHelper::closeConnectionOf(serial);
        return VIMRAEXT_NO_APP_DIGEST;
    }
    if (digest.isEmpty())
        return VIMRAEXT_NO_APP_DIGEST;

    const QByteArray rememberedActive = state().devices.activeSerial();
    state().devices.setActiveSerial(serial);
    PairingRecord record = state().devices.lookUp(serial);
    record.serialNumber = serial;
    state().devices.store(serial, record);
    const QByteArray macText = macAddress(address);
    const int failure = pairByListening(record, port, serial, macText, digest, kLibraryVersion);
    if (failure == 0) {
        state().devices.store(serial, record);
    } else {
        clearCachedMacAddress();
        state().devices.remove(serial);
        ConnectionHelper::closeConnectionOf(serial);
    }
    state().devices.setActiveSerial(rememberedActive);
    if (failure == 0)
        return VIMRAEXT_OK;
    setDetailCode(pairingFailureDetail(failure, detailCode()));
    return VIMRAEXT_PAIRING_FAILED;
}

int32_t connectThroughWorkerLocked(const char* serialNo, const char* address, quint16 port, quint32 timeout)
    REQUIRES(state().apiLock)
{
    ensureWorkerLocked();
    ConnectionHelper* worker = state().worker;
    // The worker cannot wait for itself (a callback calling back in).
    if (worker->isWorkerThread())
        return VIMRAEXT_NOT_READY;
    logLine(QStringLiteral("vimraext_initialize(): BlockingQueuedConnection"));
    const QByteArray serial(serialNo);
    int32_t result = VIMRAEXT_NOT_READY;
    // The worker runs the job while this thread waits, holding the lock.
    worker->runOnWorker(
        [&]() REQUIRES(state().apiLock) { result = worker->connectToDeviceLocked(serial, address, port, timeout); });
    return result;
}

int32_t initializeLocked(int32_t mode, const char* serialNo, const char* address, uint16_t port, uint32_t timeout)
    REQUIRES(state().apiLock)
{
    if (!serialNo) {
        setDetailCode(VIMRAEXT_DETAIL_NULL_SERIAL);
        return VIMRAEXT_NULL_ARGUMENT;
    }
    if (!address) {
        setDetailCode(VIMRAEXT_DETAIL_NULL_ADDRESS);
        return VIMRAEXT_NULL_ARGUMENT;
    }
    const bool serviceMode = mode == kServiceMode;
    if (!serviceMode && !hasSerialLength(serialNo)) {
        setDetailCode(VIMRAEXT_DETAIL_BAD_SERIAL_LENGTH);
        return VIMRAEXT_INVALID_ARGUMENT;
    }
    ensureApplicationLocked();
    state().mode = mode;
    if (serviceMode && accessCodeAccepted(serialNo, address)) {
        const int32_t result = pairDirectlyLocked(QByteArray(serialNo, kSerialLength), address, port);
        if (result == VIMRAEXT_OK)
            ensureWorkerLocked();
        return result;
    }
    return connectThroughWorkerLocked(serialNo, address, port, timeout);
}

void logInitializeArguments(int32_t mode, const char* serialNo, const char* address, uint16_t port)
{
    QByteArray serial = serialNo ? QByteArray(serialNo) : QByteArray();
    // In the service mode the rest of the argument is the access code.
    if (mode == kServiceMode)
        serial.truncate(kSerialLength);
    logLine(QStringLiteral("vimraext_initialize(): %1 - %2").arg(mode).arg(escapedForLog(serial.constData())));
    logLine(QStringLiteral("vimraext_initialize(): %1 - %2").arg(escapedForLog(address)).arg(port));
}

// Installs the log file and logs the call before the lock is taken.
int32_t announceInitialize(int32_t mode, const char* serialNo, const char* address, uint16_t port)
{
    installLogSink();
    static std::once_flag caNotice;
    std::call_once(caNotice, logTestCaSetNotice);
    logInitializeArguments(mode, serialNo, address, port);
    return VIMRAEXT_OK;
}

int32_t setActiveDeviceLocked(const char* serialNo) REQUIRES(state().apiLock)
{
    if (!serialNo) {
        setDetailCode(VIMRAEXT_DETAIL_NULL_SERIAL);
        return VIMRAEXT_NULL_ARGUMENT;
    }
    if (!hasSerialLength(serialNo)) {
        setDetailCode(VIMRAEXT_DETAIL_BAD_SERIAL_LENGTH);
        return VIMRAEXT_INVALID_ARGUMENT;
    }
    if (!state().connections.has(QByteArray(serialNo)))
        return VIMRAEXT_NOT_READY;
    state().devices.setActiveSerial(QByteArray(serialNo));
    return VIMRAEXT_OK;
}

int32_t copyActiveSerialLocked(char* serialNoOut) REQUIRES(state().apiLock)
{
    const QByteArray& active = state().devices.activeSerial();
    if (!serialNoOut) {
        setDetailCode(VIMRAEXT_DETAIL_NULL_SERIAL);
        return VIMRAEXT_NULL_ARGUMENT;
    }
    if (active.isEmpty())
        return VIMRAEXT_NOT_READY;
    const int length = qMin(active.size(), kSerialLength);
    std::memcpy(serialNoOut, active.constData(), static_cast<size_t>(length));
    serialNoOut[length] = '\0';
    return VIMRAEXT_OK;
}

int32_t copyPeerAddress(const ExportDevice& device, char* addressOut)
{
    if (!addressOut) {
        setDetailCode(VIMRAEXT_DETAIL_NULL_ADDRESS);
        return VIMRAEXT_NULL_ARGUMENT;
    }
    ConnectionHelper* worker = state().worker;
    QByteArray text;
    if (!worker || !worker->peerAddressOf(device.serial, &text)) {
        setDetailCode(VIMRAEXT_DETAIL_NO_CONNECTION);
        return VIMRAEXT_COMM_FAILURE;
    }
    text.truncate(VIMRAEXT_ADDRESS_TEXT_SIZE - 1);
    std::memcpy(addressOut, text.constData(), static_cast<size_t>(text.size()) + 1);
    return VIMRAEXT_OK;
}

void closeActiveDeviceLocked() REQUIRES(state().apiLock)
{
    {
        TraceScope trace("closeConnection");
        ConnectionHelper::closeConnectionOf(state().devices.activeSerial());
    }
    if (state().mode == kForgetOnCloseMode)
        state().devices.remove(state().devices.activeSerial());
    if (state().connections.count() == 0) {
        tearDownWorkerLocked();
        releaseApplicationLocked();
    }
    state().devices.setActiveSerial(QByteArray());
    setCachedEcrState(CachedEcrState{});
}

void closeAllDevices()
{
    for (;;) {
        int remaining = 0;
        {
            const locking::MutexLock lock(state().apiLock);
            remaining = state().connections.count();
            if (remaining == 0)
                return;
            state().devices.setActiveSerial(state().connections.first());
        }
        vimraext_close();
        // Without a worker nothing can close a connection: stop rather than spin.
        const locking::MutexLock lock(state().apiLock);
        if (state().connections.count() >= remaining)
            return;
    }
}

}  // namespace
}  // namespace vimraext

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimraext_initialize(int32_t mode, const char* serialNo, const char* address, uint16_t port,
                                         uint32_t timeout) noexcept
{
    return runExport(
        exports::vimraext_initialize, [&] { return announceInitialize(mode, serialNo, address, port); },
        [&]() REQUIRES(state().apiLock) { return initializeLocked(mode, serialNo, address, port, timeout); });
}

VIMRAEXT_API int32_t vimraext_set_active_device(const char* serialNo) noexcept
{
    return runExport(exports::vimraext_set_active_device,
                     [&]() REQUIRES(state().apiLock) { return setActiveDeviceLocked(serialNo); });
}

VIMRAEXT_API int32_t vimraext_active_device(char* serialNoOut) noexcept
{
    return runExport(exports::vimraext_active_device,
                     [&]() REQUIRES(state().apiLock) { return copyActiveSerialLocked(serialNoOut); });
}

VIMRAEXT_API int32_t vimraext_active_device_ip(char* addressOut) noexcept
{
    return runExport(exports::vimraext_active_device_ip,
                     [&](const ExportDevice& device) { return copyPeerAddress(device, addressOut); });
}

VIMRAEXT_API void vimraext_set_ecr_state_callback(VimraEcrStateCallback fn) noexcept
{
    runExport(exports::vimraext_set_ecr_state_callback, [&] { state().ecrStateCallback = fn; });
}

VIMRAEXT_API void vimraext_set_application_message_callback(VimraApplicationMessageCallback fn) noexcept
{
    runExport(exports::vimraext_set_application_message_callback, [&] { state().applicationMessageCallback = fn; });
}

VIMRAEXT_API void vimraext_close(void) noexcept
{
    runExport(exports::vimraext_close, closeActiveDeviceLocked);
}

VIMRAEXT_API void vimraext_close_all(void) noexcept
{
    runExport(exports::vimraext_close_all, closeAllDevices);
}

}  // extern "C"
