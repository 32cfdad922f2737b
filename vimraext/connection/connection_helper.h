// The connection worker: one object on its own thread that owns every device
// connection, frames and sends requests, unframes what the devices send, hands
// the answer of a pending request to the export that waits for it, and passes
// unsolicited messages on to the host. The connection table is the worker's
// alone; other threads see it as published in the library state.
#pragma once

#include "connection/layer.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QAbstractSocket;
class QIODevice;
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

    // Makes connection the active device's connection; without an active
    // device it is disconnected and dropped. Callable from any thread.
    static void setConnection(QIODevice* connection);
    // Closes the connection of serialNo on the worker thread, blocking; does
    // nothing without a worker or for an empty serial number.
    static void closeConnectionOf(const QByteArray& serialNo);

    // The export side of the receive rendezvous. expectAnswer() announces,
    // before the request leaves, that an answer from connection is awaited,
    // so an answer that arrives before the caller starts waiting is kept.
    // receive() then blocks up to timeoutMs for it (arming itself when
    // nothing was announced). Both refuse on the worker thread, where no
    // answer could ever arrive while waiting.
    bool expectAnswer(QIODevice* connection);
    bool receive(QIODevice* connection, uint32_t timeoutMs, QByteArray* out);
    // Withdraws an expectAnswer() whose request could not be sent.
    void forgetAnswer();
    // An export's send: connection becomes the awaited one and data goes out
    // framed, from the calling thread when the connection offers it (see
    // DirectSend), else through sendData on the worker thread; blocks until
    // queued.
    bool send(QIODevice* connection, const QByteArray& data);

    // The peer address text of serial's connection (empty when it is no TCP
    // socket); false when serial has no live connection. Asks the worker.
    bool peerAddressOf(const QByteArray& serial, QByteArray* text);

    bool isWorkerThread() const;
    // Runs job on the worker thread and returns once it has run (directly
    // when already there).
    void runOnWorker(const std::function<void()>& job);
    // Moves object, which lives on the calling thread, to the worker thread
    // while the worker waits inside a handed-over job: what the move posts
    // to the worker is then made before the worker goes on, in an order
    // thread checkers see through our own lock.
    void moveToWorker(QObject* object);

Q_SIGNALS:
    void uiMessage(QByteArray m);
    void stateMessage(qint32 ecrState, qint32 saleState, qint32 saleMode);
    void rawEcrMessage(quint32 messageType, QByteArray m);
    void disconnected(bool keepAliveTimeout);

public Q_SLOTS:
    void read();
    void onDisconnected();
    void startKeepAliveTimer();
    void sendKeepAliveSignal();
    void onConnectionTestTimeout();
    int connectToDevice(QByteArray serialNo, const char* address, quint16 port, quint32 timeout);
    void closeConnection(QByteArray serialNo);
    bool sendData(QIODevice* s, QByteArray data);
    void deleteTimer();

private:
    // A connected socket's frames may leave from an export's own thread too,
    // through a duplicate of the socket's descriptor: the socket stays the
    // worker's, and a request needs no round trip through the worker's event
    // loop and back. One exists only while the socket is connected and its
    // toolkit buffer is empty, so no frame overtakes bytes queued there.
    struct DirectSend {
        QIODevice* connection;  // compared only
        intptr_t descriptor;    // the duplicate
        // The rest of a frame the system took only in part from the caller;
        // the worker queues it before anything else goes out.
        QByteArray tail;
    };
    // An export's frame sent from its own thread: every byte left, none did
    // (the worker sends it all), or some did (the worker queues the tail).
    enum class CallerSend { Sent, LeftToWorker, TailLeftToWorker };
    CallerSend sendFromCaller(QIODevice* connection, const QByteArray& data);
    // Worker thread, sendLock_ held: the frame goes out behind any tail.
    bool writeFrame(QIODevice* device, const QByteArray& data);
    // Worker thread: a connected socket with nothing queued offers direct
    // sends; anything else withdraws the offer.
    void offerDirectSend(QAbstractSocket* socket);
    void withdrawDirectSend(QIODevice* connection);
    // Worker thread, sendLock_ held: queues the tail a caller left, if any;
    // false when the connection refused it.
    bool queueTail(QIODevice* connection);
    std::vector<DirectSend>::iterator directSendOf(QIODevice* connection);

    bool readData(QIODevice* device);
    void readAndWake(QIODevice* device);
    void handleFrame(QIODevice* device, const QByteArray& frame);
    void handleProtectedFrame(QIODevice* device, const QByteArray& frame);
    void handlePlainMessage(quint32 type, const QByteArray& body);
    void handleApplicationMessage(const QByteArray& body);
    void handleStateReport(const QByteArray& body);
    void reportDisconnection(QAbstractSocket* socket);
    // Unsolicited traffic of a device other than the awaited one is dropped
    // while several devices are connected.
    bool isFromOtherDevice(QIODevice* device) const;
    // Enters connection in the table under serial, publishes it and attaches it.
    void adopt(const QByteArray& serial, QIODevice* connection, const QString& name);
    void attach(QIODevice* connection);
    // The live connection of serial, or null.
    QIODevice* connectionOf(const QByteArray& serial) const;
    // True for a live connection of the table.
    bool isAttached(QIODevice* connection) const;
    // Wakes a waiting export without an answer when dropped is the awaited
    // connection, or for any wait when dropped is null.
    void wakeWaiter(QIODevice* dropped);
    // Answers carry no request identity: once an export has stopped waiting
    // without its answer, a late answer on the same connection would be taken
    // for the next export's. Closing the connection rules that out; the next
    // export then fails and the host connects again.
    void closeAfterMissedAnswer(QIODevice* connection);
    void clearWait();  // with receiveLock_ held
    // Runs the jobs handed over by runOnWorker, on the worker thread.
    void runHandedOverJobs();
    void customEvent(QEvent* event) override;

    // Steps of connectToDevice.
    int connectStep(const QByteArray& serial12, const char* address, quint16 port, quint32 timeout, bool relay);
    int obtainConnection(const QByteArray& serial12, const char* address, quint16 port, quint32 timeout, bool relay,
                         int32_t* handle);
    int pairThrough(int32_t handle, const QByteArray& serial12, const char* address, quint16 port, bool relay);
    int attachWorkConnection(int32_t handle, const QByteArray& serial12);

    // Jobs handed to the worker thread. Handing over through our own mutex
    // (not only the toolkit's event queue) makes the hand-over visible to
    // thread checkers, which do not see into the toolkit.
    struct HandOver;
    // Queues job and tells the worker; does not wait.
    std::shared_ptr<HandOver> handOverJob(const std::function<void()>& job);
    std::shared_ptr<HandOver> takeHandedOverJob();
    std::mutex handOverLock_;
    std::deque<std::shared_ptr<HandOver>> handedOver_;

    // Worker thread only.
    QTimer* keepAliveTimer_ = nullptr;
    QTimer* connectionTestTimer_ = nullptr;
    QMap<QByteArray, QPointer<QIODevice>> connections_;  // serial number -> connection

    // Recursive: the toolkit reports a failed write (and withdraws the offer
    // through the state change) from within a write made under this lock.
    std::recursive_mutex sendLock_;
    std::vector<DirectSend> directSends_;  // guarded by sendLock_

    // The rendezvous, guarded by receiveLock_.
    std::mutex receiveLock_;
    std::condition_variable receiveCondition_;
    QByteArray receivedAnswer_;
    bool woken_ = false;
    std::atomic<bool> waitingDeviceMessage_{false};
    // Set by sends and waits; only compared, never dereferenced, off the worker thread.
    std::atomic<QIODevice*> awaitedConnection_{nullptr};
};

}  // namespace vimraext
