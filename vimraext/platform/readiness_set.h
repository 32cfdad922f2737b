// The device sockets one thread watches for bytes to read, through one
// notification on that thread's event loop. Another thread may take a socket
// out of the watch for a while (to read it itself) without going through the
// watching thread, which then is not even woken by what arrives.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vimraext {

class ReadinessSet {
public:
    // onReady runs on the constructing thread's event loop whenever a watched
    // socket has something to read; parent owns the notification.
    ReadinessSet(QObject* parent, std::function<void()> onReady);
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // The constructing thread: watched from now on, until removed (before
    // the descriptor is closed).
    bool add(intptr_t socket);
    void remove(intptr_t socket);
    // Any thread: out of the watch, and back in.
    void pause(intptr_t socket);
    void resume(intptr_t socket);

    // The watched sockets with something to read now, without waiting.
    std::vector<intptr_t> readyMembers();

private:
    struct System;
    std::unique_ptr<System> system_;
};

}  // namespace vimraext
