/*
 * Wraps Qt's event post in a scope object that, in ThreadSanitizer builds, stops the recording of
 * the posting thread's memory accesses until the post has returned.
 */
#include "connection/posted_event.h"

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
#define VIMRAEXT_THREAD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VIMRAEXT_THREAD_CHECKS 1
#endif
#endif

#ifdef VIMRAEXT_THREAD_CHECKS
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace vimraext {
namespace {

// The calling thread's memory accesses go unrecorded while it lives.
class ThreadChecksLookAway {
public:
    // Begin and end must pair up on one thread, so the object is meant for a local variable and
    // cannot be copied.
    ThreadChecksLookAway()
    {
#ifdef VIMRAEXT_THREAD_CHECKS
        __tsan_ignore_thread_begin();
#endif
    }
    ~ThreadChecksLookAway()
    {
#ifdef VIMRAEXT_THREAD_CHECKS
        __tsan_ignore_thread_end();
#endif
    }
    ThreadChecksLookAway(const ThreadChecksLookAway&) = delete;
    ThreadChecksLookAway& operator=(const ThreadChecksLookAway&) = delete;
};

}  // namespace

void postToOtherThread(QObject* receiver, QEvent::Type type)
{
    const ThreadChecksLookAway lookAway;
    // Qt's event queue takes ownership of the event and deletes it, so it has to come from the
    // heap.
    QCoreApplication::postEvent(receiver, new QEvent(type));
}

}  // namespace vimraext
