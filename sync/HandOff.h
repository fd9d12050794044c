#pragma once

// Work handed to another thread through a library built without
// ThreadSanitizer, such as Qt's queued calls: the library's own locks and
// atomics order the hand-off, but TSan cannot see them and would report the
// work's captures as racing. These types tell TSan of that one ordering, in
// TSan builds only (elsewhere they compile to nothing); nothing else is
// ordered by them, so a race inside the work, or with what the sender does
// after handing it off, is still reported.

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef CORVANE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace corvane::sync {

// One meeting point: what a thread did before its Release is seen by the
// thread that calls Acquire after it. Lives as long as both calls.
class HandOff {
public:
    HandOff() = default;
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    void Release() {
#ifdef CORVANE_THREAD_SANITIZER
        __tsan_release(this);
#endif
    }
    void Acquire() {
#ifdef CORVANE_THREAD_SANITIZER
        __tsan_acquire(this);
#endif
    }
};

// `f` as work for another thread: each copy or move releases once made (the
// library's copy, the last one before the hand-off, included), and the call
// acquires before `f` runs and releases after. The destructor acquires, so
// that freeing the work is ordered after its call, on whichever thread the
// library's reference count lets it go, and after its making when the
// library drops it uncalled. Each copy is its own meeting point: the thread
// that calls it needs nothing the other thread wrote to find it.
template <typename F>
class HandedOff {
public:
    explicit HandedOff(F f) : f_(std::move(f)) { point_.Release(); }
    HandedOff(const HandedOff& other) : f_(other.f_) { point_.Release(); }
    HandedOff(HandedOff&& other) noexcept : f_(std::move(other.f_)) { point_.Release(); }
    HandedOff& operator=(const HandedOff&) = delete;
    HandedOff& operator=(HandedOff&&) = delete;
    ~HandedOff() { point_.Acquire(); }

    decltype(auto) operator()() {
        point_.Acquire();
        struct ReleaseOnReturn {
            HandOff& point;
            ~ReleaseOnReturn() { point.Release(); }
        } releaseOnReturn{point_};
        return f_();
    }

private:
    F f_;
    HandOff point_;  // a byte of its own: no other meeting point shares its address
};

}  // namespace corvane::sync
