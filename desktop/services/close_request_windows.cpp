// The close requests on Windows: the named mutex that marks the app running, the named event a
// thread of its own waits on, and a native event filter for the end-session messages. The event
// and the mutex grant full access to the system, the administrators and their owner (the user who
// runs the app), so that an installer elevated with another administrator's account finds them
// too; where that descriptor cannot be made they get the default one (the user's).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first.
#include <sddl.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <thread>

#include "services/close_request.hpp"

#ifndef ENDSESSION_CLOSEAPP
#define ENDSESSION_CLOSEAPP 0x00000001
#endif

namespace lirato::desktop {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The end-session messages the Restart Manager sends to the app's window: "may I close?" is
// answered yes, and "close now" starts the clean close and returns at once (the Restart Manager
// then waits for the process to end).
class EndSessionFilter final : public QAbstractNativeEventFilter {
 public:
  explicit EndSessionFilter(std::function<void()> close) : close_(std::move(close)) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
    if (type != "windows_generic_MSG" || message == nullptr) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if ((msg->lParam & ENDSESSION_CLOSEAPP) == 0) return false;
    if (msg->message == WM_QUERYENDSESSION) {
      if (result) *result = TRUE;
      return true;
    }
    if (msg->message == WM_ENDSESSION) {
      if (msg->wParam) close_();
      if (result) *result = 0;
      return true;
    }
    return false;
  }

 private:
  std::function<void()> close_;
};

class WindowsCloseRequests final : public CloseRequests {
 public:
  WindowsCloseRequests(QObject* context, std::function<void()> close) {
    SECURITY_ATTRIBUTES attributes{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES* shared = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)",
                                                             SDDL_REVISION_1, &descriptor, nullptr)) {
      attributes.nLength = sizeof attributes;
      attributes.lpSecurityDescriptor = descriptor;
      attributes.bInheritHandle = FALSE;
      shared = &attributes;
    }
    // Never closed: the mutex lasts until the process has ended, so an installer that waits for
    // it also waits for the teardown, while the program's files are still in use.
    if (!CreateMutexW(shared, FALSE, kRunningMutexName) && shared) CreateMutexW(nullptr, FALSE, kRunningMutexName);
    // Auto-reset: one request closes one app, and an app started after it does not find it set.
    request_ = std::make_unique<Handle>(CreateEventW(shared, FALSE, FALSE, kCloseEventName));
    if (!request_->get() && shared) request_ = std::make_unique<Handle>(CreateEventW(nullptr, FALSE, FALSE, kCloseEventName));
    if (descriptor) LocalFree(descriptor);

    QPointer<QObject> target(context);
    auto onContext = [target, close] {
      if (target) QMetaObject::invokeMethod(target, close, Qt::QueuedConnection);
    };
    filter_ = std::make_unique<EndSessionFilter>(onContext);
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(filter_.get());

    if (!request_->get()) return;
    waiter_ = std::jthread([this, onContext](std::stop_token) {
      const HANDLE both[] = {request_->get(), stop_.get()};
      for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0) return;
        onContext();
      }
    });
  }

  ~WindowsCloseRequests() override {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(filter_.get());
    SetEvent(stop_.get());
    if (waiter_.joinable()) waiter_.join();
  }

 private:
  std::unique_ptr<Handle> request_;
  Handle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::unique_ptr<EndSessionFilter> filter_;
  std::jthread waiter_;
};

}  // namespace

std::unique_ptr<CloseRequests> watchCloseRequests(QObject* context, std::function<void()> close) {
  return std::make_unique<WindowsCloseRequests>(context, std::move(close));
}

}  // namespace lirato::desktop
