# The Windows build of the desktop app: built when Qt for Windows (scripts/build-windows-qt) is
# there, and loudly not built when it is not (a note in every build and a skipped test, so the
# missing desktop.exe never passes for a built one).
set(LIRATO_WINDOWS_QT "${LIRATO_WINDOWS_QT}" CACHE PATH "Qt 6 for Windows (scripts/build-windows-qt)")
find_package(Qt6 6.4 QUIET COMPONENTS Core Gui Qml Quick QuickControls2)
if(Qt6_FOUND AND Qt6QuickControls2_FOUND)
  message(STATUS "desktop.exe: Qt for Windows from ${LIRATO_WINDOWS_QT}")
  add_subdirectory(desktop)
else()
  set(_lirato_why "desktop.exe is NOT built: no Qt for Windows in ${LIRATO_WINDOWS_QT} (make it with scripts/build-windows-qt, see README)")
  message(WARNING "${_lirato_why}")
  add_custom_target(desktop-not-built ALL COMMAND ${CMAKE_COMMAND} -E echo "*** ${_lirato_why}" VERBATIM)
  if(LIRATO_BUILD_TESTS)
    # Runs natively (no emulator): it only says why, and ctest lists it as skipped.
    add_test(NAME desktop_windows_build COMMAND sh -c "echo '${_lirato_why}'; exit 77")
    set_tests_properties(desktop_windows_build PROPERTIES LABELS "windows" SKIP_RETURN_CODE 77)
  endif()
endif()
