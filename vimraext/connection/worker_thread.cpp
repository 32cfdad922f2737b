#include "connection/worker_thread.h"

#include "base/frame.h"
#include "connection/connection_helper.h"
#include "connection/posted_event.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <openssl/crypto.h>

#include <condition_variable>

namespace vimraext {

WorkerThread::WorkerThread()
{
    locking::Mutex lock;
    std::condition_variable started;
    bool ready = false;
    thread_ = std::thread([&] {
        // The worker's lines are written whenever it has nothing more to do.
        const LineGathering lines;
        QEventLoop loop;
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                         contained("writeGatheredLines", &writeGatheredLines));
        loop_ = &loop;
        worker_ = new ConnectionHelper;
        worker_->startKeepAliveTimer();
        {
            // Notified under the lock: the waiting constructor may return,
            // ending these locals, as soon as it sees ready.
            const locking::MutexLock guard(lock);
            ready = true;
            started.notify_one();
        }
        run();
    });
    locking::UniqueLock guard(lock);
    guard.wait(started, [&] { return ready; });
}

void WorkerThread::run()
{
    loop_->exec();
    {
        // The loop ends when the owner asks. Taking the lock the owner set
        // the request under orders everything the owner did with the worker
        // before its deletion here; the toolkit's event queue, which carried
        // the request, is invisible to thread checkers.
        locking::UniqueLock lock(stopLock_);
        lock.wait(stopped_, [this]() REQUIRES(stopLock_) { return stopRequested_; });
    }
    // What the worker and its connections left for deletion goes with them,
    // on their own thread.
    delete worker_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The crypto library keeps per-thread state (its random generators) that
    // it would otherwise free only as the system thread ends.
    OPENSSL_thread_stop();
}

WorkerThread::~WorkerThread()
{
    worker_->deleteTimer();
    {
        const locking::MutexLock lock(stopLock_);
        stopRequested_ = true;
    }
    stopped_.notify_one();
    // Told through the loop itself, not the worker, which is deleted as soon
    // as the loop ends; the join is the wait.
    postToOtherThread(loop_, QEvent::Quit);
    thread_.join();
}

}  // namespace vimraext
