#include "control_channel.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

// Shared with the reading thread, which may outlive the channel: lines that
// arrive after the channel is gone are dropped.
struct ControlChannel::Shared {
    std::mutex mutex;
    bool delivering = true;
    std::function<void(const QString&)> onLine;

    void post(std::function<void()> step)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (delivering) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
        }
    }
};

ControlChannel::ControlChannel(std::function<void(const QString&)> onLine) : shared_(std::make_shared<Shared>())
{
    shared_->onLine = std::move(onLine);
}

ControlChannel::~ControlChannel()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->delivering = false;
}

void ControlChannel::start()
{
    std::thread([shared = shared_]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line).trimmed();
            shared->post([shared, text]() { shared->onLine(text); });
        }
        shared->post([]() { QCoreApplication::quit(); });
    }).detach();
}

}  // namespace sim
