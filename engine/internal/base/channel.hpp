#pragma once
// A bounded queue between tasks (the runtime's wake, reportNow and fatal signals, the desktop
// request queue). post() blocks while the queue is full; tryPost() never blocks, and when the
// queue is full the new value merges into the ones already waiting (it is dropped): for signal
// tokens one waiting token already says everything.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.hpp"

namespace lirato {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until there is room or `ctx` ends or the channel is closed; false when not queued.
  bool post(const Context& ctx, T value) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, ctx.token(), [&] { return closed_ || items_.size() < capacity_; }) || closed_) {
      return false;
    }
    items_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // Never blocks; false when the value merged into a full queue or the channel is closed.
  bool tryPost(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // Waits for a value until `ctx` ends or the channel is closed and drained.
  std::optional<T> receive(const Context& ctx) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, ctx.token(), [&] { return closed_ || !items_.empty(); });
    return takeLocked();
  }

  // Like receive(), giving up after `timeout`.
  std::optional<T> receiveFor(const Context& ctx, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, ctx.token(), timeout, [&] { return closed_ || !items_.empty(); });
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
  mutable std::mutex mu_;  // guards items_ and closed_
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace lirato
