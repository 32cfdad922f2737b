// Process-wide state of the library: one instance per loaded library.
//
// Who changes what, and what guards a read from another thread:
//
//   item                           changed by                     guarded by
//   -----------------------------  -----------------------------  ------------------------------------------
//   application, ownsApplication   exports                        the API lock
//   workerThread                   exports                        the API lock
//   worker                         initialise, close              the API lock; atomic, as
//                                                                 vimra_set_connection reads it without
//                                                                 that lock
//   mode                           initialise                     atomic: the worker reads it
//   devices (pairing records,      exports; the worker's connect  the API lock: the worker runs the connect
//     active serial)               step                           step only inside initialise's hold
//   activeDevice (the active       every change of devices        its own leaf lock: the worker reads the
//     device as published)                                        keys, vimra_set_connection the serial
//   connections                    the worker alone, as it        its own leaf lock: exports read it and
//                                  attaches and closes            hold the connection they use
//   the two callbacks              exports                        atomic: the worker calls them
//   cachedState                    the worker (service mode),     stateLock
//                                  close
//
// The worker's own state (connection_helper.h): the connection table, its
// timers and notifications belong to the worker thread; host threads reach
// them only through jobs handed over to it (runOnWorker) or through what it
// publishes in connections above. One thread at a time reads a connection:
// the export that waits for an answer from it (from expectAnswer until its
// wait ends, while the worker's watch of that connection is paused), else
// the worker. The reads, the bytes each connection has received, the waiting
// export's answer and the messages it read for the worker to pass on are
// guarded by the worker's receive lock; a connection's queue of bytes still
// to send by its own send lock, under which any thread sends.
//
// Lock order: the API lock, then the receive lock, then at most one leaf lock
// (stateLock, the lock of activeDevice, the lock of connections, a
// connection's send lock, the worker's hand-over queue); the lock of each
// line file's gathered lines comes last, under any of these. The worker never
// waits for the API lock: it reads frames with the published keys, and its
// keep-alive only tries the lock. An export hands work to the worker only
// without the receive lock.
//
// The host callbacks run on the worker under the receive lock, so a callback
// must not call an export that takes the API lock. What a waiting export read
// besides its answer reaches them through the worker before the export
// returns, in the order it came.
//
// The members each lock guards are marked GUARDED_BY in their declarations,
// and functions that expect a lock held end in Locked and are marked
// REQUIRES: clang's thread-safety analysis checks both
// (scripts/check-thread-safety.sh). Where the analysis cannot see the API
// lock held, assumeApiLockHeld() below says why it is.
#pragma once

#include "base/layer.h"
#include "common/annotated_mutex.h"
#include "vimraext.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>

#include <atomic>
#include <cstdint>
#include <memory>

class QCoreApplication;

namespace vimraext {

class ConnectionHelper;
class DeviceSocket;
class WorkerThread;

// Modes of vimraext_initialize with special behaviour.
constexpr int32_t kServiceMode = 58063;
constexpr int32_t kForgetOnCloseMode = 999999;

// What pairing learnt about one ECR; empty cipherKey means "not paired".
struct PairingRecord {
    quint8 tagEF09Value = 0;
    QDateTime pairedAt;
    quint16 tagEF02Value = 0;
    QByteArray identityText;
    QByteArray libraryNonce;
    QByteArray serialNumber;
    QByteArray ecrNonce;
    QByteArray macKey;
    QByteArray pairingIv;
    QByteArray cipherKey;

    bool isPaired() const { return !cipherKey.isEmpty(); }
};

// The active device as published for threads without the API lock: its
// serial number (empty when there is none) and a copy of its record (empty
// when it has none), as of one moment.
struct PublishedDevice {
    QByteArray serial;
    PairingRecord record;
};

// The active device as the device registry last published it.
class PublishedActiveDevice {
public:
    PublishedActiveDevice();

    // Any thread.
    std::shared_ptr<const PublishedDevice> get() const;
    // The registry's side.
    void set(std::shared_ptr<const PublishedDevice> device);

private:
    mutable locking::Mutex lock_;
    std::shared_ptr<const PublishedDevice> device_ GUARDED_BY(lock_);
};

// The device registry (serial number -> pairing record) and the active
// serial. Changed and read under the API lock; every change publishes the
// active device anew, to publication, for the threads that do not hold that
// lock.
class DeviceRegistry {
public:
    explicit DeviceRegistry(PublishedActiveDevice& publication) : publication_(publication) {}

    const QByteArray& activeSerial() const { return activeSerial_; }
    void setActiveSerial(const QByteArray& serial);

    // The record of serial, or null.
    const PairingRecord* find(const QByteArray& serial) const;
    // The record of serial; an empty (unpaired) one is made when there is none.
    const PairingRecord& lookUp(const QByteArray& serial);
    void store(const QByteArray& serial, const PairingRecord& record);
    void remove(const QByteArray& serial);

private:
    void publish();

    QByteArray activeSerial_;
    QMap<QByteArray, PairingRecord> records_;
    PublishedActiveDevice& publication_;
};

// Which serial numbers the worker has a connection for, with the connection.
// The worker publishes every change of its connection table here; any thread
// reads, and an export holds the connection it uses for as long as it uses it.
class PublishedConnections {
public:
    bool has(const QByteArray& serial) const;
    // The connection of serial, or null.
    std::shared_ptr<DeviceSocket> of(const QByteArray& serial) const;
    int count() const;
    // The smallest serial number with a connection; empty when there is none.
    QByteArray first() const;

    // The worker's side.
    void publish(const QByteArray& serial, const std::shared_ptr<DeviceSocket>& connection);
    void withdraw(const QByteArray& serial);

private:
    mutable locking::Mutex lock_;
    QMap<QByteArray, std::shared_ptr<DeviceSocket>> connections_ GUARDED_BY(lock_);
};

// The ECR state triple cached from state reports in the service mode.
struct CachedEcrState {
    int32_t ecrState = 0;
    int32_t saleState = 0;
    int32_t saleMode = 0;
};

struct LibraryState {
    // Held by every export from just after its trace entry until just before its exit.
    locking::Mutex apiLock;

    // The application object, ours or the host's.
    QCoreApplication* application GUARDED_BY(apiLock) = nullptr;
    // True when vimraext_initialize created it.
    bool ownsApplication GUARDED_BY(apiLock) = false;
    // Owns the worker's thread.
    WorkerThread* workerThread GUARDED_BY(apiLock) = nullptr;
    std::atomic<ConnectionHelper*> worker{nullptr};  // lives on that thread
    std::atomic<int32_t> mode{0};
    PublishedActiveDevice activeDevice;
    DeviceRegistry devices GUARDED_BY(apiLock){activeDevice};
    PublishedConnections connections;

    std::atomic<VimraEcrStateCallback> ecrStateCallback{nullptr};
    std::atomic<VimraApplicationMessageCallback> applicationMessageCallback{nullptr};

    locking::Mutex stateLock;
    CachedEcrState cachedState GUARDED_BY(stateLock);
};

LibraryState& state();

// For the analysis alone, where it cannot see the API lock held: an export
// body runs inside it when its table entry says so (base/export_table.h), and
// the worker's connect step runs while vimraext_initialize waits for it
// inside the lock.
inline void assumeApiLockHeld() ASSERT_CAPABILITY(state().apiLock) {}

// The record of the active device, or null when it has none.
const PairingRecord* activeRecordLocked() REQUIRES(state().apiLock);

// The state report cached in the service mode; ECR state 0 while none came.
CachedEcrState cachedEcrState();
void setCachedEcrState(const CachedEcrState& cached);

}  // namespace vimraext
