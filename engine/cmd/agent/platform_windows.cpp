// The program entry's Windows facilities: the day's log file, Ctrl+C / Ctrl+Break / a closing
// console as an orderly stop, and a standard-input reader that the run's end can interrupt.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <condition_variable>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "base/windows_text.hpp"
#include "platform.hpp"

namespace lirato::agent::platform {

using windows::systemText;

std::vector<std::string> programArguments(int argc, char** argv) {
  // Event and reply lines end in a bare line feed on Windows too, as the desktop protocol says.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The C runtime's argv is in the ANSI code page; driver names and paths compare as UTF-8.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    args.push_back(windows::narrow(wide[i]));
  }
  LocalFree(wide);
  return args;
}

Result<std::FILE*> openLogFile(const std::filesystem::path& dir, const std::string& name) {
  // The folder and the file take the data folder's inherited access list (owner, Local System
  // and Administrators), the Windows form of owner-only permissions.
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(Error(format("mkdir %s: %s", dir.string(), systemText(GetLastError()))));
  }
  const auto path = dir / name;
  // Append-only access: every write lands at the end. Others may read the log while it grows.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(Error(format("open %s: %s", path.string(), systemText(GetLastError()))));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return fail(Error(format("open %s: no se pudo asociar el archivo", path.string())));
  }
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) {
    _close(fd);
    return fail(Error(format("open %s: no se pudo asociar el archivo", path.string())));
  }
  return f;
}

// The console calls the control handler on a thread of its own; it only cancels the run's
// context, which the handler reaches through this one slot.
namespace {

std::mutex gInterruptMu;               // guards gInterruptCtx and gRunEnded
std::optional<Context> gInterruptCtx;  // the run that an interrupt stops
HANDLE gRunEnded = nullptr;            // set when the handler is removed

BOOL WINAPI onConsoleControl(DWORD type) {
  HANDLE ended = nullptr;
  {
    std::lock_guard lock(gInterruptMu);
    if (!gInterruptCtx) return FALSE;
    gInterruptCtx->cancel();
    ended = gRunEnded;
  }
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // A closing console, a log-off or a shutdown ends the process once the handler returns: give
  // the run the system's grace period (about five seconds) to stop in order first.
  if (ended != nullptr) WaitForSingleObject(ended, 4500);
  return TRUE;
}

}  // namespace

struct InterruptHandler::Impl {
  HANDLE ended = nullptr;
};

InterruptHandler::InterruptHandler(Context ctx) : impl_(new Impl) {
  impl_->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard lock(gInterruptMu);
    gInterruptCtx = std::move(ctx);
    gRunEnded = impl_->ended;
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptHandler::~InterruptHandler() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  {
    std::lock_guard lock(gInterruptMu);
    gInterruptCtx.reset();
    gRunEnded = nullptr;
  }
  if (impl_->ended != nullptr) {
    // A handler still waiting for the run sees it has ended. The event stays open: such a
    // handler may still hold it, and the process is about to end.
    SetEvent(impl_->ended);
  }
  delete impl_;
}

// Windows cannot wait on a pipe and on an event at once, so one reader thread makes the blocking
// reads, one at a time and only when asked, and the caller waits for its answer or for the
// context. The thread keeps its state alive by itself: when the context ends during a read that
// never returns (an idle pipe), the reader is left behind and ends with the process.
namespace {

struct ReaderState {
  std::mutex mu;  // guards everything below
  std::condition_variable_any cv;
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE thread = nullptr;  // the reader thread, for CancelSynchronousIo
  bool asked = false;       // a read is wanted or under way
  bool answered = false;    // `data` / `status` hold its outcome
  bool closing = false;
  std::vector<char> data;  // bytes read and not yet handed out
  long status = 0;         // 0 end of input, negative a read error
};

void readLoop(const std::shared_ptr<ReaderState>& st) {
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE, DUPLICATE_SAME_ACCESS);
  {
    std::lock_guard lock(st->mu);
    st->thread = self;
  }
  std::vector<char> buf(16384);
  for (;;) {
    {
      std::unique_lock lock(st->mu);
      st->cv.wait(lock, [&] { return st->asked || st->closing; });
      if (st->closing) break;
    }
    DWORD got = 0;
    long status = 0;
    if (ReadFile(st->input, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      status = static_cast<long>(got);  // 0: the writer closed its end
    } else {
      const DWORD err = GetLastError();
      status = (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) ? 0 : -1;
    }
    std::lock_guard lock(st->mu);
    if (status > 0) st->data.assign(buf.begin(), buf.begin() + status);
    st->status = status;
    st->asked = false;
    st->answered = true;
    st->cv.notify_all();
    if (status <= 0 || st->closing) break;
  }
  std::lock_guard lock(st->mu);
  if (st->thread != nullptr) CloseHandle(st->thread);
  st->thread = nullptr;
}

}  // namespace

struct InputReader::Impl {
  std::shared_ptr<ReaderState> state = std::make_shared<ReaderState>();
  Context ctx;
  bool started = false;
  bool finished = false;  // the input ended or failed; later reads answer the same at once
  long finalStatus = 0;
};

InputReader::InputReader(int fd, const Context& ctx) : impl_(new Impl) {
  impl_->ctx = ctx;
  impl_->state->input = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

InputReader::~InputReader() {
  {
    std::lock_guard lock(impl_->state->mu);
    impl_->state->closing = true;
    // A read that is still blocked is abandoned; ask the system to end it so the thread goes.
    if (impl_->state->thread != nullptr && impl_->state->asked) CancelSynchronousIo(impl_->state->thread);
    impl_->state->cv.notify_all();
  }
  delete impl_;
}

long InputReader::read(char* buf, std::size_t size) {
  if (impl_->ctx.done()) return 0;
  if (impl_->finished) return impl_->finalStatus;
  auto& st = *impl_->state;
  if (st.input == INVALID_HANDLE_VALUE) return -1;
  if (!impl_->started) {
    impl_->started = true;
    std::thread(readLoop, impl_->state).detach();
  }
  std::unique_lock lock(st.mu);
  if (!st.answered && !st.asked) {
    st.asked = true;
    st.cv.notify_all();
  }
  const std::stop_token token = impl_->ctx.token();
  st.cv.wait(lock, token, [&] { return st.answered; });
  if (!st.answered) return 0;  // the context ended first
  if (st.status <= 0) {
    impl_->finished = true;
    impl_->finalStatus = st.status;
    return st.status;
  }
  const std::size_t n = std::min(size, st.data.size());
  std::copy_n(st.data.begin(), n, buf);
  st.data.erase(st.data.begin(), st.data.begin() + static_cast<std::ptrdiff_t>(n));
  if (st.data.empty()) st.answered = false;
  return static_cast<long>(n);
}

}  // namespace lirato::agent::platform
