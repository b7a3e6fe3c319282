#pragma once
// Requests from outside the app to close the way a person closes it (the engine stopped, every
// zone with it, the journal closed, then the app quits). On Windows the installer and the
// uninstaller use them before they replace or remove the files:
//   - the named mutex  Local\LiratoSoundDesktop       exists while the app runs in this session;
//   - the named event  Local\LiratoSoundDesktopClose  set by the installer: the app closes;
//   - WM_QUERYENDSESSION / WM_ENDSESSION with ENDSESSION_CLOSEAPP (the Restart Manager's request
//     to close an application that holds files an installer replaces): the same clean close.
// Elsewhere nothing asks the app to close this way and watching does nothing.

#include <QObject>
#include <functional>
#include <memory>

namespace lirato::desktop {

inline constexpr const wchar_t* kRunningMutexName = L"Local\\LiratoSoundDesktop";
inline constexpr const wchar_t* kCloseEventName = L"Local\\LiratoSoundDesktopClose";

class CloseRequests {
 public:
  virtual ~CloseRequests() = default;
};

// Starts watching for close requests while the returned object lives; `close` runs on the thread
// of `context` (the app's), once per request. A second request while closing is the close's own
// business (it ignores it).
std::unique_ptr<CloseRequests> watchCloseRequests(QObject* context, std::function<void()> close);

}  // namespace lirato::desktop
