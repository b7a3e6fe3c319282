#pragma once
// The desktop core's one asynchronous style: every operation returns a QFuture whose value says
// whether it worked, and continuations run on the app's event loop through `then(context, ...)`.
// Failures travel as values (the Spanish text the screens show), never as exceptions, so a
// continuation never has to guess what a future might throw.
//
// A continuation with a context object runs at once when the future finishes on the loop's own
// thread, so code that completes a future must not be iterating over state the continuation edits.
// The context object must outlive the future's completion (or cancellation): this Qt calls into a
// destroyed context. Owners therefore complete their waiters before they go, and timers hold
// waiters only weakly.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <chrono>
#include <expected>
#include <memory>
#include <utility>

namespace lirato::desktop {

template <class T>
using Outcome = std::expected<T, QString>;
using Status = std::expected<void, QString>;

inline std::unexpected<QString> failure(QString text) { return std::unexpected<QString>(std::move(text)); }

template <class T>
QFuture<T> ready(T value) {
  return QtFuture::makeReadyFuture(std::move(value));
}

inline QFuture<void> readyVoid() { return QtFuture::makeReadyFuture(); }

// A future completed by hand exactly once; later completions are ignored. Time-outs, the engine's
// exit and the real answer may all race to complete the same waiter. A completer dropped without
// completing cancels its future, and continuations of a cancelled future do not run.
template <class T>
class Completer {
 public:
  Completer() { promise_.start(); }
  Completer(const Completer&) = delete;
  Completer& operator=(const Completer&) = delete;

  QFuture<T> future() { return promise_.future(); }
  bool isCompleted() const { return done_; }
  void complete(T value) {
    if (done_) return;
    done_ = true;
    promise_.addResult(std::move(value));
    promise_.finish();
  }

 private:
  QPromise<T> promise_;
  bool done_ = false;
};

template <>
class Completer<void> {
 public:
  Completer() { promise_.start(); }
  Completer(const Completer&) = delete;
  Completer& operator=(const Completer&) = delete;
  QFuture<void> future() { return promise_.future(); }
  bool isCompleted() const { return done_; }
  void complete() {
    if (done_) return;
    done_ = true;
    promise_.finish();
  }

 private:
  QPromise<void> promise_;
  bool done_ = false;
};

// Resolves to true when `future` finishes, or to false when `limit` passes first.
template <class T>
QFuture<bool> finishedWithin(QFuture<T> future, std::chrono::milliseconds limit, QObject* context) {
  auto done = std::make_shared<Completer<bool>>();
  auto* timer = new QTimer(context);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, context, [done, timer] {
    done->complete(false);
    timer->deleteLater();
  });
  timer->start(limit);
  future.then(context, [done, timer](QFuture<T>) {
    done->complete(true);
    timer->stop();
    timer->deleteLater();
  });
  return done->future();
}

}  // namespace lirato::desktop
