#include "control_channel.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

// Shared with the reading thread, which may outlive the channel. Lines pass
// through this queue under its mutex; the event loop is only told by name to
// drain it, so nothing of ours crosses the threads inside the toolkit's event
// queue (where thread checkers cannot see the hand-over).
struct ControlChannel::Shared {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool inputEnded = false;
    ControlChannel* receiver = nullptr;  // null once the channel is gone

    void deliver(const std::string* line)
    {
        std::lock_guard<std::mutex> lock(mutex);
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
    shared_->receiver = this;
}

ControlChannel::~ControlChannel()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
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
            std::lock_guard<std::mutex> lock(shared_->mutex);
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
