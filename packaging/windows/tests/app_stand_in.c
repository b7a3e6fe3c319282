/* A stand-in for the upgrade test (scripts/check-windows-upgrade), run under Wine:
 *   app_stand_in running       exit 0 while a LiratoSound app runs in this session (its mutex
 *                              exists), 1 otherwise
 *   app_stand_in close         asks the running app to close (sets its close event); exit 1
 *                              when there is none
 *   app_stand_in stubborn      an app that will not close: owns the mutex and the event, ignores
 *                              the request and runs until it is ended
 *   app_stand_in lock <file>   another program that holds an installed file (read, no sharing of
 *                              writes or deletes), so the file cannot be replaced; prints
 *                              "holding" once it does, then runs until it is ended
 * The names are the app's own (desktop/services/close_request.hpp). */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#define RUNNING_MUTEX L"Local\\LiratoSoundDesktop"
#define CLOSE_EVENT L"Local\\LiratoSoundDesktopClose"

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && wcscmp(argv[1], L"running") == 0) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, RUNNING_MUTEX);
    if (!mutex) return 1;
    CloseHandle(mutex);
    return 0;
  }
  if (argc == 2 && wcscmp(argv[1], L"close") == 0) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, CLOSE_EVENT);
    if (!event) return 1;
    SetEvent(event);
    CloseHandle(event);
    return 0;
  }
  if (argc == 2 && wcscmp(argv[1], L"stubborn") == 0) {
    HANDLE mutex = CreateMutexW(NULL, FALSE, RUNNING_MUTEX);
    HANDLE event = CreateEventW(NULL, FALSE, FALSE, CLOSE_EVENT);
    if (!mutex || !event) return 2;
    for (;;) WaitForSingleObject(event, INFINITE); /* asked to close: stays */
  }
  if (argc == 3 && wcscmp(argv[1], L"lock") == 0) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 2;
    fputs("holding\n", stdout);
    fflush(stdout);
    for (;;) Sleep(INFINITE);
  }
  return 3;
}
