// Faults of our own made on purpose where the toolkit's code touches the
// memory, to show that the sanitizer suppression files, which leave out
// what the toolkit does on its own, do not quiet our faults under its frames.
// The test passes when the sanitizer reports the fault.
#include <QByteArray>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Our thread writes into a buffer that the toolkit then frees on another
// thread with nothing ordering the two: a race whose second access is the
// toolkit's own free, made inside its compiled code.
int raceUnderToolkitFree()
{
    QByteArray bytes(64, 'a');
    char* const data = bytes.data();
    // Relaxed on purpose: it orders nothing for the race checker, and only
    // keeps the free after the write in time so that the report is certain.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        data[0] = 'b';
        written.store(true, std::memory_order_relaxed);
    });
    while (!written.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    bytes.clear();
    writer.join();
    return 0;
}

// A reference our code takes and never gives back leaves the toolkit's own
// allocation unreachable: a leak whose stack lies inside the toolkit.
int leakOfToolkitAllocation()
{
    auto* bytes = new QByteArray(4096, 'a');
    bytes->data_ptr()->ref.ref();
    delete bytes;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "race") == 0) {
        return raceUnderToolkitFree();
    }
    if (argc == 2 && std::strcmp(argv[1], "leak") == 0) {
        return leakOfToolkitAllocation();
    }
    return 2;
}
