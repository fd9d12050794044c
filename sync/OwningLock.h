#pragma once

// Data and the mutex that guards it, in one object: the data is reachable
// only through a Guard, which holds the mutex while it lives. A lock that is
// "held" by a comment can be forgotten; one held by a Guard cannot.
//
//     OwningLock<Queue> queue;
//     queue.Acquire()->push_back(job);      // the guard ends with the statement
//     {
//         auto q = queue.Acquire();         // held until the end of the block
//         q.Wait(changed, [](const Queue& s) { return !s.empty(); });
//         job = q->front();
//     }

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace corvane::sync {

template <typename T>
class OwningLock {
public:
    // Access to the data while the mutex is held. `Data` is T, or const T
    // for a guard taken through a const OwningLock.
    template <typename Data>
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

        Data* operator->() const { return data_; }
        Data& operator*() const { return *data_; }

        // Releases the mutex while waiting on `changed` until `ready(data)`
        // holds; the mutex is held again on return.
        template <typename Ready>
        void Wait(std::condition_variable& changed, Ready ready) {
            changed.wait(lock_, [&] { return ready(*data_); });
        }
        // As Wait, giving up at `deadline`; false when `ready` still fails.
        template <typename Clock, typename Duration, typename Ready>
        bool WaitUntil(std::condition_variable& changed,
                       const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
            return changed.wait_until(lock_, deadline, [&] { return ready(*data_); });
        }
        template <typename Rep, typename Period, typename Ready>
        bool WaitFor(std::condition_variable& changed,
                     const std::chrono::duration<Rep, Period>& timeout, Ready ready) {
            return changed.wait_for(lock_, timeout, [&] { return ready(*data_); });
        }

    private:
        friend class OwningLock;
        Guard(std::mutex& mutex, Data& data) : lock_(mutex), data_(&data) {}

        std::unique_lock<std::mutex> lock_;
        Data* data_;
    };

    template <typename... Args>
    explicit OwningLock(Args&&... args) : data_(std::forward<Args>(args)...) {}
    OwningLock(const OwningLock&) = delete;
    OwningLock& operator=(const OwningLock&) = delete;

    // Waits for the mutex; the data is the caller's until the guard ends.
    Guard<T> Acquire() { return Guard<T>(mutex_, data_); }
    Guard<const T> Acquire() const { return Guard<const T>(mutex_, data_); }

private:
    mutable std::mutex mutex_;
    T data_;
};

}  // namespace corvane::sync
