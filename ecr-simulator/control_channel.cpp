#include "control_channel.h"

#include "common/annotated_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <iostream>
#include <string>
#include <thread>

namespace sim {

// Shared with the reading thread, which may outlive the channel. Lines pass
// through this queue under its mutex; the event loop is only told by name to
// drain it, so nothing of ours crosses the threads inside the toolkit's event
// queue (where thread checkers cannot see the hand-over).
struct ControlChannel::Shared {
    locking::Mutex mutex;
    std::deque<std::string> lines GUARDED_BY(mutex);
    bool inputEnded GUARDED_BY(mutex) = false;
    ControlChannel* receiver GUARDED_BY(mutex) = nullptr;  // null once the channel is gone

    void deliver(const std::string* line)
    {
        const locking::MutexLock lock(mutex);
        if (line) {
            lines.push_back(*line);
        } else {
            inputEnded = true;
        }
        if (receiver) {
            QMetaObject::invokeMethod(receiver, "drain", Qt::QueuedConnection);
        }
    }
};

ControlChannel::ControlChannel(std::function<void(const QString&)> onLine)
    : shared_(std::make_shared<Shared>()), onLine_(std::move(onLine))
{
    const locking::MutexLock lock(shared_->mutex);
    shared_->receiver = this;
}

ControlChannel::~ControlChannel()
{
    const locking::MutexLock lock(shared_->mutex);
    shared_->receiver = nullptr;
}

void ControlChannel::start()
{
    std::thread([shared = shared_]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            shared->deliver(&line);
        }
        shared->deliver(nullptr);
    }).detach();
}

void ControlChannel::drain()
{
    for (;;) {
        std::string line;
        bool ended = false;
        {
            const locking::MutexLock lock(shared_->mutex);
            ended = shared_->inputEnded && shared_->lines.empty();
            if (!ended && shared_->lines.empty()) {
                return;
            }
            if (!ended) {
                line = std::move(shared_->lines.front());
                shared_->lines.pop_front();
            }
        }
        if (ended) {
            QCoreApplication::quit();
            return;
        }
        onLine_(QString::fromStdString(line).trimmed());
    }
}

}  // namespace sim
