#pragma once

// One lock per mutable field of the application state.
//
// A plain mutual-exclusion lock: a body that fails (returns an error or
// throws) releases the lock on the way out, and the next caller takes it as
// usual. `update` works on a copy and stores it only when the body succeeds,
// so a failed change leaves the value as it was.

#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

namespace solvani {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs f(value) under the lock and returns what f returns.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

    [[nodiscard]] T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }
    // Swaps in `value` and hands back what was there (taking a handle out).
    [[nodiscard]] T exchange(T value) {
        std::lock_guard guard(mutex_);
        return std::exchange(value_, std::move(value));
    }

    // Runs f on a copy of the value under the lock; the copy replaces the value
    // only when f succeeds: f returns void (success unless it throws), bool, or
    // a std::expected. Its result is returned.
    template <class F>
    decltype(auto) update(F&& f) {
        std::lock_guard guard(mutex_);
        T draft = value_;
        using R = std::invoke_result_t<F&, T&>;
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(draft);
            value_ = std::move(draft);
        } else {
            R result = std::forward<F>(f)(draft);
            if (static_cast<bool>(result)) value_ = std::move(draft);
            return result;
        }
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace solvani
