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

bool wait(const Context& ctx, std::chrono::steady_clock::duration d) {
  std::mutex mu;  // only for the condition variable's protocol
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  const bool stopped = cv.wait_for(lock, ctx.token(), d, [] { return false; });
  (void)stopped;
  return !ctx.done();
}

}  // namespace lirato
