# desktop.exe's runtime beside it (scripts/windows-desktop): after every link, the Qt DLLs, the
# platform plugin, the QML modules the app imports and the MinGW runtime; the Windows tests check
# that nothing is missing and nothing extra is shipped.
add_custom_command(TARGET desktop POST_BUILD
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-desktop deploy $<TARGET_FILE_DIR:desktop>
          ${LIRATO_WINDOWS_QT}
  VERBATIM)
if(LIRATO_BUILD_TESTS)
  # Runs natively: objdump on the files, then desktop.exe under Wine on a virtual X display.
  add_test(NAME desktop_windows_deploy
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-desktop check $<TARGET_FILE_DIR:desktop>)
  set_tests_properties(desktop_windows_deploy PROPERTIES LABELS "windows;desktop" TIMEOUT 600)
endif()
