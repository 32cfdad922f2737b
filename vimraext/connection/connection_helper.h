// The connection worker: one object on its own thread that owns every device
// connection, reads what the devices send while no export waits for them, and
// passes unsolicited messages on to the host. An export sends its own
// requests and reads its own answer: while it waits, the worker leaves that
// connection alone, and the export hands what else it read to the worker to
// pass on before its answer. The connection table is the worker's alone;
// other threads see it as published in the library state.
#pragma once

#include "connection/layer.h"

#include "base/state.h"
#include "common/annotated_mutex.h"
#include "connection/device_socket.h"
#include "platform/readiness_set.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAbstractSocket;
class QTimer;

namespace vimraext {

// The 4-byte keep-alive frame DE AD BE EF.
QByteArray keepAliveFrame();

// The longest plain (unprotected) message a device may send: 16 MiB, far
// above any message a register sends, and low enough that a hostile length
// prefix cannot make the library buffer gigabytes. A device that announces
// more loses its connection at once.
constexpr quint32 kLargestPlainMessage = 16u * 1024u * 1024u;

// Lets a socket buffer no more unread bytes than one whole frame of the
// largest size with its length prefix.
void capReadBuffer(QAbstractSocket* socket);

class ConnectionHelper : public QObject {
    Q_OBJECT

public:
    ConnectionHelper();
    ~ConnectionHelper() override;

    // Makes connection the active device's connection (taken over on the
    // calling thread, which must be the socket's own); without an active
    // device it is disconnected and dropped. The socket is deleted.
    static void setConnection(QAbstractSocket* connection);
    // Closes the connection of serialNo on the worker thread, blocking; does
    // nothing without a worker or for an empty serial number.
    static void closeConnectionOf(const QByteArray& serialNo);

    // The export side of a round trip; every caller holds the connection.
    // expectAnswer() announces, before the request leaves, that an answer
    // from connection is awaited: from then on the calling thread reads the
    // connection and the worker leaves it alone. receive() then reads up to
    // timeoutMs for the answer (announcing itself when nothing was). Both
    // refuse on the worker thread, which reads for nobody but itself.
    bool expectAnswer(DeviceSocket* connection);
    bool receive(DeviceSocket* connection, uint32_t timeoutMs, QByteArray* out);
    // Withdraws an expectAnswer() whose request could not be sent.
    void forgetAnswer();
    // Sends a frame from the calling thread; false with detail
    // VIMRAEXT_DETAIL_NO_CONNECTION when connection no longer carries frames.
    // What the system does not take at once leaves in order when the worker
    // sees the connection take more.
    bool send(DeviceSocket* connection, const QByteArray& data);

    // The peer address text of serial's connection; false when serial has no
    // connection in the table. Asks the worker.
    bool peerAddressOf(const QByteArray& serial, QByteArray* text);

    bool isWorkerThread() const;
    // Runs job on the worker thread and returns once it has run (directly
    // when already there).
    void runOnWorker(const std::function<void()>& job);

    // On the worker, for vimraext_initialize, which waits for it holding the
    // API lock: connects to the device, pairing first when it has no keys.
    int connectToDeviceLocked(const QByteArray& serialNo, const char* address, quint16 port, quint32 timeout)
        REQUIRES(state().apiLock);

Q_SIGNALS:
    void uiMessage(QByteArray m);
    void stateMessage(qint32 ecrState, qint32 saleState, qint32 saleMode);
    void rawEcrMessage(quint32 messageType, QByteArray m);
    void disconnected(bool keepAliveTimeout);

public Q_SLOTS:
    void startKeepAliveTimer();
    void sendKeepAliveSignal();
    void onConnectionTestTimeout();
    void closeConnection(QByteArray serialNo);
    void deleteTimer();

private:
    // How a read of a connection left it.
    enum class ReadEnd { Open, PeerClosed, Oversized };
    // A message other than an answer that an export read, for the worker to
    // pass on.
    struct Unsolicited {
        DeviceSocket* device;  // compared only
        quint32 type;
        QByteArray body;
    };
    // How an export's wait for its answer ended.
    enum class WaitEnd { Answered, TimedOut, Woken, Lost };

    // Reads what has arrived and handles every whole frame, the answer kept
    // for the export that waits.
    ReadEnd readFromLocked(DeviceSocket* device) REQUIRES(receiveLock_);
    bool cutFramesLocked(DeviceSocket* device) REQUIRES(receiveLock_);
    void handleFrameLocked(DeviceSocket* device, const QByteArray& frame) REQUIRES(receiveLock_);
    void handleProtectedFrameLocked(DeviceSocket* device, const QByteArray& frame) REQUIRES(receiveLock_);
    // On the worker passed on at once, on an export's thread kept for the worker.
    void handleUnsolicitedLocked(DeviceSocket* device, quint32 type, const QByteArray& body) REQUIRES(receiveLock_);
    void handlePlainMessage(quint32 type, const QByteArray& body);
    void handleApplicationMessage(const QByteArray& body);
    void handleStateReport(const QByteArray& body);
    // Some bytes came: the service mode's connection test starts again.
    void noteTraffic();

    // The export side.
    void readItselfLocked(DeviceSocket* connection) REQUIRES(receiveLock_);
    // Reads until the answer is there, the time is up, the connection ended
    // (*readEnd tells how, when the export's own read met the end) or the
    // worker woke the export. lock holds receiveLock_; it is given up while
    // the connection has nothing to read.
    WaitEnd waitForAnswer(DeviceSocket* connection, uint32_t timeoutMs, locking::UniqueLock& lock, ReadEnd* readEnd)
        REQUIRES(receiveLock_);
    // Without receiveLock_: on the worker, the messages the export read are
    // passed on, in order, and then an end its read met is handled.
    void handOverWhatWasRead(DeviceSocket* connection, ReadEnd readEnd);

    // The worker side.
    void readReadyConnections();
    void readConnection(const std::shared_ptr<DeviceSocket>& device);
    void passOnExportRead();
    // A read that met the end of the connection, or a frame it must not take.
    void endAfterRead(DeviceSocket* device, ReadEnd end);
    void reportDisconnection(DeviceSocket* device);
    // Closes at once, dropping what is queued, and reports it like a loss.
    void dropConnection(DeviceSocket* device);
    // The connection leaves the watch for reading and for sending.
    void detach(DeviceSocket* device);
    void watchWritable(DeviceSocket* device);
    void sendQueued(DeviceSocket* device);
    // Unsolicited traffic of a device other than the awaited one is dropped
    // while several devices are connected.
    bool isFromOtherDevice(DeviceSocket* device) const;
    // Enters connection in the table under serial, publishes it and attaches it.
    void adopt(const QByteArray& serial, const std::shared_ptr<DeviceSocket>& connection);
    void attach(const std::shared_ptr<DeviceSocket>& connection);
    // The connection of serial, or null.
    DeviceSocket* connectionOf(const QByteArray& serial) const;
    // True for a connection of the table.
    bool isAttached(DeviceSocket* connection) const;
    // Ends the wait of an export that reads dropped, or of any export when
    // dropped is null: it returns without an answer.
    void wakeWaiter(DeviceSocket* dropped);
    // Answers carry no request identity: once an export has stopped waiting
    // without its answer, a late answer on the same connection would be taken
    // for the next export's. Closing the connection rules that out; the next
    // export then fails and the host connects again.
    void closeAfterMissedAnswer(DeviceSocket* connection);
    void clearWaitLocked() REQUIRES(receiveLock_);
    // Runs the jobs handed over by runOnWorker, on the worker thread.
    void runHandedOverJobs();
    bool event(QEvent* event) override;
    void customEvent(QEvent* event) override;

    // Steps of connectToDevice.
    int connectStepLocked(const QByteArray& serial12, const char* address, quint16 port, quint32 timeout, bool relay)
        REQUIRES(state().apiLock);
    int obtainConnection(const QByteArray& serial12, const char* address, quint16 port, quint32 timeout, bool relay,
                         int32_t* handle);
    int pairThroughLocked(int32_t handle, const QByteArray& serial12, const char* address, quint16 port, bool relay)
        REQUIRES(state().apiLock);
    int attachWorkConnectionLocked(int32_t handle, const QByteArray& serial12) REQUIRES(state().apiLock);

    // Jobs handed to the worker thread. Handing over through our own mutex
    // (not only the toolkit's event queue) makes the hand-over visible to
    // thread checkers, which do not see into the toolkit.
    struct HandOver;
    // Queues job and tells the worker; does not wait.
    std::shared_ptr<HandOver> handOverJob(const std::function<void()>& job);
    std::shared_ptr<HandOver> takeHandedOverJob();
    locking::Mutex handOverLock_;
    std::deque<std::shared_ptr<HandOver>> handedOver_ GUARDED_BY(handOverLock_);

    // sendKeepAliveSignal inside runContained, for the timers that call it.
    std::function<void()> keepAliveHandler();

    // Worker thread only.
    QTimer* keepAliveTimer_ = nullptr;
    QTimer* connectionTestTimer_ = nullptr;
    QMap<QByteArray, std::shared_ptr<DeviceSocket>> connections_;  // serial number -> connection
    ReadinessSet readable_;                                        // the table's connections while they carry frames

    // Set by any thread that reads bytes; the connection test counts silence from it.
    std::atomic<qint64> lastTrafficMs_{0};
    // The connection test runs; an export that reads the first bytes asks the worker to start it.
    std::atomic<bool> connectionTestRunning_{false};

    // Reading, guarded by receiveLock_: every connection's received bytes
    // (kept by the connection itself), and the wait of the export that reads
    // its own connection.
    locking::Mutex receiveLock_;
    DeviceSocket* readByExport_ GUARDED_BY(receiveLock_) = nullptr;
    QByteArray receivedAnswer_ GUARDED_BY(receiveLock_);
    bool woken_ GUARDED_BY(receiveLock_) = false;
    std::vector<Unsolicited> readForWorker_ GUARDED_BY(receiveLock_);
    std::atomic<bool> waitingDeviceMessage_{false};
    // Set by sends and waits; only compared, never dereferenced, off the worker thread.
    std::atomic<DeviceSocket*> awaitedConnection_{nullptr};
};

}  // namespace vimraext
