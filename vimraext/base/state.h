// Process-wide state of the library: one instance per loaded library.
#pragma once

#include "base/layer.h"
#include "vimraext.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <mutex>

class QCoreApplication;
class QIODevice;

namespace vimraext {

class ConnectionHelper;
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

// The ECR state triple cached from state reports in the service mode.
struct CachedEcrState {
    int32_t ecrState = 0;
    int32_t saleState = 0;
    int32_t saleMode = 0;
};

struct LibraryState {
    // Held by every export from just after its trace entry until just before its exit.
    std::mutex apiLock;

    QCoreApplication* application = nullptr;  // the application object, ours or the host's
    bool ownsApplication = false;             // true when vimraext_initialize created it
    WorkerThread* workerThread = nullptr;  // owns the worker's thread
    ConnectionHelper* worker = nullptr;      // lives on that thread
    // The worker thread reads mode and callbacks without the API lock.
    std::atomic<int32_t> mode{0};
    QByteArray activeSerial;
    QMap<QByteArray, PairingRecord> registry;          // serial number -> pairing record
    QMap<QByteArray, QPointer<QIODevice>> connections; // serial number -> live connection

    std::atomic<VimraEcrStateCallback> ecrStateCallback{nullptr};
    std::atomic<VimraApplicationMessageCallback> applicationMessageCallback{nullptr};

    // Taken alone, never together with the API or receive lock.
    std::mutex stateLock;
    CachedEcrState cachedState;
};

LibraryState& state();

// The record of the active device, or null when it has none.
PairingRecord* activeRecord();

}  // namespace vimraext
