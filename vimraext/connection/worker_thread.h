// The thread the connection worker lives on: a plain joinable thread that
// runs the toolkit's event loop for the worker and its connections.
//
// A joinable thread (rather than the toolkit's own thread class, whose end is
// reported through the toolkit's internal locks) makes the worker's end
// visible to thread checkers: everything the worker did happens before
// stop() returns.
#pragma once

#include "connection/layer.h"

#include "common/annotated_mutex.h"

#include <condition_variable>
#include <thread>

class QEventLoop;

namespace vimraext {

class ConnectionHelper;

class WorkerThread {
public:
    // Starts the thread, makes the worker on it and starts its timers;
    // returns once the worker exists.
    WorkerThread();
    // Ends the event loop, deletes the worker and everything left for
    // deletion on its own thread, and joins the thread.
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    ConnectionHelper* worker() const { return worker_; }

private:
    void run();

    // Both made and used on the thread itself; worker_ is read by other
    // threads only after the constructor has seen it made.
    QEventLoop* loop_ = nullptr;
    ConnectionHelper* worker_ = nullptr;
    locking::Mutex stopLock_;
    std::condition_variable stopped_;
    bool stopRequested_ GUARDED_BY(stopLock_) = false;
    std::thread thread_;
};

}  // namespace vimraext
