// A mutex and its locks that clang's thread-safety analysis understands
// (-Wthread-safety): a member marked GUARDED_BY(m) is touched only under m,
// and a function marked REQUIRES(m) is called only with m held. Other
// compilers see plain std::mutex and std::unique_lock. The library and the
// service both use it; it is header-only, so neither links the other's code.
#pragma once

#include <cassert>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

namespace locking {

class UniqueLock;

// std::mutex as a capability the analysis tracks.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class UniqueLock;
    std::mutex mutex_;
};

// Holds a Mutex from construction to the end of its scope, as
// std::lock_guard does.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// Holds a Mutex for its scope, may give it up and take it again in between,
// and is what a condition variable waits with. A function that releases the
// lock while it waits takes the UniqueLock as an argument, so the release
// shows where it is called.
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }
    // For a function that was handed this lock and requires `mutex`, the one
    // it holds: gives the mutex up and takes it again, and the analysis sees
    // the mutex itself released in between.
    void unlock(Mutex& mutex) RELEASE(mutex) NO_THREAD_SAFETY_ANALYSIS
    {
        assert(lock_.mutex() == &mutex.mutex_);
        lock_.unlock();
    }
    void lock(Mutex& mutex) ACQUIRE(mutex) NO_THREAD_SAFETY_ANALYSIS
    {
        assert(lock_.mutex() == &mutex.mutex_);
        lock_.lock();
    }

    // Waits on cv with the lock given up meanwhile; held again on return.
    void wait(std::condition_variable& cv) { cv.wait(lock_); }
    template <typename Predicate> void wait(std::condition_variable& cv, Predicate ready) { cv.wait(lock_, ready); }
    template <typename Deadline> std::cv_status waitUntil(std::condition_variable& cv, const Deadline& deadline)
    {
        return cv.wait_until(lock_, deadline);
    }
    template <typename Deadline, typename Predicate>
    bool waitUntil(std::condition_variable& cv, const Deadline& deadline, Predicate ready)
    {
        return cv.wait_until(lock_, deadline, ready);
    }
    template <typename Duration, typename Predicate>
    bool waitFor(std::condition_variable& cv, const Duration& timeout, Predicate ready)
    {
        return cv.wait_for(lock_, timeout, ready);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace locking
