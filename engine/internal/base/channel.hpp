#pragma once
// A bounded queue between tasks (the runtime's wake, reportNow and fatal signals, the desktop
// request queue). post() blocks while the queue is full; tryPost() never blocks, and when the
// queue is full the new value merges into the ones already waiting (it is dropped): for signal
// tokens one waiting token already says everything.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.hpp"

namespace lirato {

// Lets one task wait for the first of several channels: every channel attached to the waker
// notifies it on each post. Take generation() before looking at the channels, then wait for a
// change of it, so a post in between is never missed.
class Waker {
 public:
  std::uint64_t generation() const {
    std::lock_guard lock(mu_);
    return generation_;
  }
  void notify() {
    std::lock_guard lock(mu_);
    ++generation_;
    cv_.notify_all();
  }
  // Waits until the generation differs from `seen`, `deadline` passes or `ctx` ends; true when
  // something was posted.
  bool waitChange(const Context& ctx, std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    return waitChange(ctx.token(), seen, deadline);
  }
  bool waitChange(std::stop_token stop, std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, stop, deadline, [&] { return generation_ != seen; });
  }
  // The same with no deadline: for a task that has nothing to do until something is posted.
  bool waitChange(std::stop_token stop, std::uint64_t seen) {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, stop, [&] { return generation_ != seen; });
  }

 private:
  mutable std::mutex mu_;  // guards generation_
  std::condition_variable_any cv_;
  std::uint64_t generation_ = 0;
};

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Every later post also notifies `waker`. Attach before the channel is shared.
  void attach(std::shared_ptr<Waker> waker) { waker_ = std::move(waker); }

  // Blocks until there is room or `ctx` ends or the channel is closed; false when not queued.
  bool post(const Context& ctx, T value) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, ctx.token(), [&] { return closed_ || items_.size() < capacity_; }) || closed_) {
      return false;
    }
    items_.push_back(std::move(value));
    cv_.notify_all();
    lock.unlock();
    if (waker_) waker_->notify();
    return true;
  }

  // Never blocks; false when the value merged into a full queue or the channel is closed.
  bool tryPost(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
      cv_.notify_all();
    }
    if (waker_) waker_->notify();
    return true;
  }

  // Waits for a value until `ctx` ends or the channel is closed and drained.
  std::optional<T> receive(const Context& ctx) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, ctx.token(), [&] { return closed_ || !items_.empty(); });
    return takeLocked();
  }

  // Like receive(), giving up after `timeout` (any length: it saturates, never wraps).
  template <typename Period>
  std::optional<T> receiveFor(const Context& ctx, std::chrono::duration<std::int64_t, Period> timeout) {
    const auto deadline = deadlineAfter(timeout);
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, ctx.token(), deadline, [&] { return closed_ || !items_.empty(); });
    return takeLocked();
  }

  std::optional<T> tryReceive() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  // Wakes every waiter; later posts fail, values already queued can still be received.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> takeLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  const std::size_t capacity_;
  std::shared_ptr<Waker> waker_;  // set before sharing, read-only afterwards
  mutable std::mutex mu_;         // guards items_ and closed_
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace lirato
