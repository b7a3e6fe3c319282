#pragma once
// Failures are values. An Error is either empty (no failure) or a shared, immutable node with
// the text people read, an optional wrapped cause, an optional typed payload and, for a joined
// error, its members. Callers look for a payload anywhere in the chain with errors::find<T>.

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirato {

class Error {
 public:
  Error() = default;  // no failure
  explicit Error(std::string text);

  // A failure whose text is exactly `text` and whose chain continues with `cause`.
  // The caller builds the text (normally through errors::wrapf) so that it ends with the cause.
  Error(std::string text, Error cause);

  // A failure carrying a typed payload (APIError, HTTPError, ...) that errors::find reaches.
  template <typename Payload>
  static Error withPayload(std::string text, Payload payload, Error cause = {});

  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool ok() const noexcept { return node_ == nullptr; }

  // The full text: for a wrapping error it already contains the cause's text.
  const std::string& text() const;
  const Error& cause() const;
  const std::vector<Error>& members() const;  // non-empty only for joined errors
  const std::any& payload() const;

  // Identity: two handles to the same failure (used for sentinel errors such as ErrClosed).
  bool sameAs(const Error& other) const noexcept { return node_ && node_ == other.node_; }

 private:
  struct Node;
  std::shared_ptr<Node> node_;

  friend Error joinErrors(std::vector<Error> errs);
};

struct Error::Node {
  std::string text;
  Error cause;
  std::vector<Error> members;
  std::any payload;
};

template <typename Payload>
Error Error::withPayload(std::string text, Payload payload, Error cause) {
  Error e(std::move(text), std::move(cause));
  e.node_->payload = std::move(payload);
  return e;
}

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace errors {

// Joins clean-up errors: absent ones are left out; none left gives no error; one left is
// returned as is; otherwise the texts are joined by line feeds and every member stays reachable.
Error join(std::vector<Error> errs);

template <typename... E>
Error join(E... errs) {
  return join(std::vector<Error>{std::move(errs)...});
}

namespace detail {
template <typename Fn>
const Error* walk(const Error& e, Fn&& fn) {
  if (!e) return nullptr;
  if (fn(e)) return &e;
  if (const Error* hit = walk(e.cause(), fn)) return hit;
  for (const Error& m : e.members()) {
    if (const Error* hit = walk(m, fn)) return hit;
  }
  return nullptr;
}
}  // namespace detail

// The first payload of type T in the chain (depth first: the error, its cause, its members).
template <typename T>
const T* find(const Error& err) {
  const T* found = nullptr;
  detail::walk(err, [&](const Error& e) {
    found = std::any_cast<T>(&e.payload());
    return found != nullptr;
  });
  return found;
}

// True when `target` (a sentinel) is anywhere in the chain of `err`.
inline bool is(const Error& err, const Error& target) {
  return detail::walk(err, [&](const Error& e) { return e.sameAs(target); }) != nullptr;
}

}  // namespace errors
}  // namespace lirato
