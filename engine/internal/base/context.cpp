#include "base/context.hpp"

namespace lirato {

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::withCancel() const {
  Context child;
  // The link holds only the child's stop_source (not the child's state), so a parent that
  // outlives many children does not keep them alive; the child unregisters when it goes.
  std::stop_source target = child.state_->source;
  child.state_->parentLink.emplace(state_->source.get_token(),
                                   std::function<void()>([target]() mutable { target.request_stop(); }));
  return child;
}

const Error& ErrCanceled() {
  static const Error e("context canceled");
  return e;
}

Error Context::err() const { return done() ? ErrCanceled() : Error{}; }

bool waitClamped(const Context& ctx, std::chrono::nanoseconds d) {
  std::mutex mu;  // only for the condition variable's protocol
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // A deadline rather than wait_for: the library adds the duration to "now" unchecked.
  cv.wait_until(lock, ctx.token(), deadlineAfter(d), [] { return false; });
  return !ctx.done();
}

}  // namespace lirato
