// A value with its own mutex, held only for short reads and writes.
#pragma once

#include <mutex>
#include <utility>

namespace marbloft {

template <typename T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    // Runs `fn` with the value under the lock and returns what it returns.
    template <typename Fn>
    auto with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <typename Fn>
    auto with(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value and returns the old one.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace marbloft
