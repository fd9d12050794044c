#pragma once

// A value that is set at most once and never changes afterwards: a second
// Set is refused, never overwrites. Once set, it is read without a lock from
// any thread (the flag's release and acquire order the value's writing
// before every read that sees it set).

#include <atomic>
#include <optional>
#include <utility>

namespace corvane::sync {

template <typename T>
class SetOnce {
public:
    SetOnce() = default;
    SetOnce(const SetOnce&) = delete;
    SetOnce& operator=(const SetOnce&) = delete;

    // Stores `value`; false, and nothing changes, when a value was set (or
    // is being set by another thread) already.
    [[nodiscard]] bool Set(T value) {
        State expected = State::kEmpty;
        if (!state_.compare_exchange_strong(expected, State::kSetting, std::memory_order_acquire)) {
            return false;
        }
        value_.emplace(std::move(value));
        state_.store(State::kSet, std::memory_order_release);
        return true;
    }

    // The value; null until a Set has completed.
    [[nodiscard]] const T* Get() const {
        return state_.load(std::memory_order_acquire) == State::kSet ? &*value_ : nullptr;
    }

    [[nodiscard]] bool IsSet() const { return Get() != nullptr; }

private:
    enum class State { kEmpty, kSetting, kSet };
    std::atomic<State> state_{State::kEmpty};
    std::optional<T> value_;
};

}  // namespace corvane::sync
