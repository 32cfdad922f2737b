// Control lines from standard input, read on a thread of their own and
// carried out on the event loop. End of input ends the program, so a
// simulator never outlives the test that started it.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace sim {

class ControlChannel : public QObject {
    Q_OBJECT

public:
    // onLine runs on the event loop for every line; end of input quits the application.
    explicit ControlChannel(std::function<void(const QString&)> onLine);
    // Stops delivering lines; the reading thread ends with the process.
    ~ControlChannel() override;

    void start();

    // Runs on the event loop: carries out the lines the reader queued.
    Q_INVOKABLE void drain();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::function<void(const QString&)> onLine_;
};

}  // namespace sim
