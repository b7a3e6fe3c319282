#pragma once
// Cancellation. A Context is a cheap, shareable handle over a std::stop_source; a child made
// with withCancel() ends when its parent ends or when cancelled itself. Waits take a Context
// so that every blocking step of a task can be interrupted.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/deadline.hpp"
#include "base/error.hpp"

namespace lirato {

class Context {
 public:
  // A context that ends only when cancelled.
  Context();

  // A child context: ends with this one, or on its own cancel().
  Context withCancel() const;

  void cancel() const { state_->source.request_stop(); }
  bool done() const { return state_->source.stop_requested(); }
  std::stop_token token() const { return state_->source.get_token(); }
  // ErrCanceled() once the context has ended, else no error.
  Error err() const;

 private:
  struct State {
    std::stop_source source;
    std::optional<std::stop_callback<std::function<void()>>> parentLink;
  };
  std::shared_ptr<State> state_;
};

// The error of an ended context: "context canceled" (a sentinel for errors::is).
const Error& ErrCanceled();

// Sleeps for `d` unless `ctx` ends first. Returns true when the full time passed, false when
// the context ended. Any length is safe: past kLongestWait it waits that long, and a count too
// large for nanoseconds is clamped before it is converted.
bool waitClamped(const Context& ctx, std::chrono::nanoseconds d);
template <typename Period>
bool wait(const Context& ctx, std::chrono::duration<std::int64_t, Period> d) {
  return waitClamped(ctx, clampWait(d));
}

// Waits on `cv` (with `lock` held) until `pred` holds or `ctx` ends; returns pred().
template <typename Lock, typename Pred>
bool waitFor(std::condition_variable_any& cv, Lock& lock, const Context& ctx, Pred pred) {
  return cv.wait(lock, ctx.token(), std::move(pred));
}

}  // namespace lirato
