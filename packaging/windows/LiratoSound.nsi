; The Windows installer of LiratoSound (NSIS 3, made by scripts/package-windows):
; per machine into %ProgramFiles%\LiratoSound, a Start-menu shortcut, an uninstaller registered in
; "Programs and Features", silent with /S. The data folder %ProgramData%\LiratoSound (configuration,
; command journal, logs) belongs to the engine and outlives every uninstall and reinstall.
;
; Defined by the caller (makensis -D...):
;   VERSION       e.g. 0.8.4 (or 0.8.4-suffix)
;   VERSION_NUMERIC  its numbers alone, e.g. 0.8.4 (the file version takes numbers only)
;   PUBLISHER     shown in "Programs and Features"
;   STAGE         folder whose files are installed, as they are to lie in the install folder
;   FILES_NSH     Delete / RMDir lines for exactly those files (the uninstaller removes nothing
;                 else, so a folder chosen by hand never loses files that are not ours)
;   RESTORE_NSH   one `!insertmacro RestoreFile "<file>"` line for each of those files: how a
;                 failed update puts the previous version back
;   OUTFILE       the installer to write
;   WITH_DESKTOP  1 when desktop.exe is in STAGE (an engine-only package has no app to start)
;   QUICK_COMPRESSION  (optional) zlib instead of lzma, for installers made only to be tested
;
; Command line: /S silent; /AUTOSTART chooses "Iniciar LiratoSound con Windows" (for silent
; installs); /CIERRE=<seconds> how long a running app has to close (30 unless given);
; /D=<folder> (last) another install folder.
;
; An update over a running LiratoSound (the installer and the uninstaller alike): the app marks
; itself running with the named mutex Local\LiratoSoundDesktop and closes the way a person closes
; it (engine stopped, zones stopped, journal closed) when the named event
; Local\LiratoSoundDesktopClose is set. The installer tells the user first (not when silent), sets
; the event, waits up to /CIERRE seconds for the app to end, then ends whatever desktop.exe or
; engine.exe is left and says so in the details. The files are replaced all or nothing: the
; previous ones are kept in "<install folder>.anterior" while the new ones are written, and put
; back if any of them cannot be written; the installer then stops with a message and exit code 2.
; When it closed the app, the app is started again (--start-engine --minimized) in either case.
; Exit codes: 0 installed; 1 cancelled by the user; 2 nothing changed (files could not be
; replaced, or LiratoSound could not be closed).

; A 64-bit installer for a 64-bit product (it needs no 32-bit Windows layer either).
Target amd64-unicode
!ifdef QUICK_COMPRESSION
; The upgrade test's installers: quicker to make, the same contents.
SetCompressor /SOLID zlib
!else
SetCompressor /SOLID lzma
!endif
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WordFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LiratoSound"
; The same value the app's own "start with Windows" switch writes and removes.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "LiratoSound"
; What the running app owns (desktop/services/close_request.hpp).
!define RUNNING_MUTEX "Local\LiratoSoundDesktop"
!define CLOSE_EVENT "Local\LiratoSoundDesktopClose"
!define CLOSE_WAIT_DEFAULT 30
!define CLOSING_NOTICE "LiratoSound se cerrará para actualizarse; la música se detendrá unos segundos."
!define FAILED_EXIT 2

Var closeWait    ; seconds the app has to close
Var closedApp    ; 1 once this (un)installer closed a running app
Var backup       ; the previous version's files while the new ones are written

Name "LiratoSound ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\LiratoSound"
BrandingText "LiratoSound ${VERSION}"
VIProductVersion "${VERSION_NUMERIC}.0"
VIAddVersionKey /LANG=1034 "ProductName" "LiratoSound"
VIAddVersionKey /LANG=1034 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de LiratoSound"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!if ${WITH_DESKTOP} == 1
  !define MUI_FINISHPAGE_RUN "$INSTDIR\desktop.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "Abrir LiratoSound"
  ; The app this installer closed is already open again: no second one.
  !define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

; True (1 in $R9) while an app runs in this session: its mutex exists.
!macro AppRunning un
Function ${un}AppRunning
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p.R9'
  ${If} $R9 != 0
    System::Call 'kernel32::CloseHandle(p R9)'
    StrCpy $R9 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro AppRunning ""
!insertmacro AppRunning "un."

; The id of a process started from $INSTDIR with that file name (on the stack) in $R9, 0 when
; none runs: a program of the same name elsewhere is not ours to end. Walks the system's process
; list (PROCESSENTRY32W: the id at byte 8, the image name at byte 44).
!macro ImageRunning un
Function ${un}ImageRunning
  Exch $R8
  Push $R7
  Push $R6
  Push $R5
  Push $R3
  Push $R2
  StrCpy $R9 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p.R7'
  ${If} $R7 != -1
    System::Alloc 568
    Pop $R6
    System::Call '*$R6(i 568)'
    System::Call 'kernel32::Process32FirstW(p R7, p R6) i.R5'
    ${DoWhile} $R5 != 0
      System::Call '*$R6(i, i, i .R5, i, l, i, i, i, i, i, &w260 .s)'
      Exch $R4
      ${If} $R4 == $R8
        ; PROCESS_QUERY_LIMITED_INFORMATION, then its full path.
        System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R5) p.R4'
        ${If} $R4 != 0
          System::Call 'kernel32::QueryFullProcessImageNameW(p R4, i 0, w .R3, *i ${NSIS_MAX_STRLEN}) i.R2'
          System::Call 'kernel32::CloseHandle(p R4)'
          ${If} $R2 != 0
          ${AndIf} $R3 == "$INSTDIR\$R8"
            Pop $R4
            StrCpy $R9 $R5
            ${Break}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      Pop $R4
      System::Call 'kernel32::Process32NextW(p R7, p R6) i.R5'
    ${Loop}
    System::Free $R6
    System::Call 'kernel32::CloseHandle(p R7)'
  ${EndIf}
  Pop $R2
  Pop $R3
  Pop $R5
  Pop $R6
  Pop $R7
  Pop $R8
FunctionEnd
!macroend
!insertmacro ImageRunning ""
!insertmacro ImageRunning "un."

; Ends the process whose id is in $R9 and waits (up to 10 s) until it has.
!macro EndProcess un
Function ${un}EndProcess
  System::Call 'kernel32::OpenProcess(i 0x00100001, i 0, i R9) p.R7'
  ${If} $R7 != 0
    System::Call 'kernel32::TerminateProcess(p R7, i 1)'
    System::Call 'kernel32::WaitForSingleObject(p R7, i 10000)'
    System::Call 'kernel32::CloseHandle(p R7)'
  ${EndIf}
FunctionEnd
!macroend
!insertmacro EndProcess ""
!insertmacro EndProcess "un."

; Closes what runs of LiratoSound before its files are replaced or removed: the app by its close
; event (a bounded wait), then desktop.exe and engine.exe by force if still there. Sets
; $closedApp when an app was running. The error flag is set when something could not be ended.
!macro CloseRunning un
Function ${un}CloseRunning
  StrCpy $closedApp 0
  Call ${un}AppRunning
  StrCpy $R5 $R9
  Push "engine.exe"
  Call ${un}ImageRunning
  StrCpy $R4 $R9
  ${If} $R5 == 0
  ${AndIf} $R4 == 0
    ClearErrors
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${CLOSING_NOTICE}" /SD IDOK IDOK +3
    SetErrorLevel 1
    Quit
  DetailPrint "${CLOSING_NOTICE}"
  ${If} $R5 == 1
    StrCpy $closedApp 1
    DetailPrint "Pidiendo a LiratoSound que se cierre (espera máxima: $closeWait s)..."
    System::Call 'kernel32::OpenEventW(i 0x00100002, i 0, w "${CLOSE_EVENT}") p.R9'
    ${If} $R9 != 0
      System::Call 'kernel32::SetEvent(p R9)'
      System::Call 'kernel32::CloseHandle(p R9)'
    ${EndIf}
    IntOp $R3 $closeWait * 4
    ${DoWhile} $R3 > 0
      Call ${un}AppRunning
      ${IfThen} $R9 == 0 ${|} ${Break} ${|}
      Sleep 250
      IntOp $R3 $R3 - 1
    ${Loop}
    Call ${un}AppRunning
    ${If} $R9 == 0
      DetailPrint "LiratoSound se cerró."
    ${Else}
      DetailPrint "LiratoSound no se cerró en $closeWait s: se termina a la fuerza."
    ${EndIf}
  ${EndIf}
  ; What is left: an app that did not close, an engine it did not stop, an engine run alone.
  ${ForEach} $R2 0 1 + 1
    ${If} $R2 == 0
      StrCpy $R8 "desktop.exe"
    ${Else}
      StrCpy $R8 "engine.exe"
    ${EndIf}
    ${Do}
      Push $R8
      Call ${un}ImageRunning
      ${IfThen} $R9 == 0 ${|} ${Break} ${|}
      DetailPrint "$R8 (proceso $R9) seguía en marcha: se termina a la fuerza."
      Call ${un}EndProcess
      Push $R8
      Call ${un}ImageRunning
      ${If} $R9 != 0
        ; It cannot be ended (another user's, or protected): the wait below fails.
        ${Break}
      ${EndIf}
    ${Loop}
  ${Next}
  ; A process just ended still holds its files for a moment.
  StrCpy $R3 40
  ${DoWhile} $R3 > 0
    Call ${un}AppRunning
    StrCpy $R5 $R9
    Push "desktop.exe"
    Call ${un}ImageRunning
    StrCpy $R4 $R9
    Push "engine.exe"
    Call ${un}ImageRunning
    ${If} $R5 == 0
    ${AndIf} $R4 == 0
    ${AndIf} $R9 == 0
      ClearErrors
      Return
    ${EndIf}
    Sleep 250
    IntOp $R3 $R3 - 1
  ${Loop}
  DetailPrint "No se pudo terminar LiratoSound."
  SetErrors
FunctionEnd
!macroend
!insertmacro CloseRunning ""
!insertmacro CloseRunning "un."

; Starts the app again after it was closed for the update, as the logon entry starts it.
Function RestartApp
!if ${WITH_DESKTOP} == 1
  ${If} $closedApp == 1
    DetailPrint "Iniciando LiratoSound de nuevo..."
    Exec '"$INSTDIR\desktop.exe" --start-engine --minimized'
  ${EndIf}
!endif
FunctionEnd

!if ${WITH_DESKTOP} == 1
Function FinishShow
  ${If} $closedApp == 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd
!endif

; Puts back one file of the previous version (or removes one the previous version did not have).
!macro RestoreFile file
  ${If} ${FileExists} "$backup\${file}"
    Delete "$INSTDIR\${file}"
    Rename "$backup\${file}" "$INSTDIR\${file}"
  ${Else}
    Delete "$INSTDIR\${file}"
  ${EndIf}
!macroend

; A failed update: the previous version back, the app as it was, a message, exit code 2.
Function RollBack
  DetailPrint "No se pudieron reemplazar todos los archivos: se restaura la versión anterior."
  !include "${RESTORE_NSH}"
  !insertmacro RestoreFile "desinstalar.exe"
  RMDir /r "$backup"
  Call RestartApp
  MessageBox MB_OK|MB_ICONSTOP "No se pudo actualizar LiratoSound: algunos archivos están en uso. La versión anterior sigue instalada y sin cambios. Cierre los programas que usen la carpeta $INSTDIR y vuelva a ejecutar el instalador." /SD IDOK
  SetErrorLevel ${FAILED_EXIT}
  Quit
FunctionEnd


Section "LiratoSound" SecMain
  SectionIn RO
  Call CloseRunning
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "No se pudo cerrar LiratoSound para actualizarlo. No se cambió nada; ciérrelo y vuelva a ejecutar el instalador." /SD IDOK
    SetErrorLevel ${FAILED_EXIT}
    Quit
  ${EndIf}

  ; The previous version, whole, until every new file is in place.
  StrCpy $backup "$INSTDIR.anterior"
  RMDir /r "$backup"
  ${If} ${FileExists} "$INSTDIR\*.*"
    CreateDirectory "$backup"
    ClearErrors
    CopyFiles /SILENT "$INSTDIR\*.*" "$backup"
    ${If} ${Errors}
      RMDir /r "$backup"
      MessageBox MB_OK|MB_ICONSTOP "No se pudo guardar una copia de la versión instalada en $backup. No se cambió nada." /SD IDOK
      Call RestartApp
      SetErrorLevel ${FAILED_EXIT}
      Quit
    ${EndIf}
  ${EndIf}

  ; A file that cannot be written is skipped with the error flag set; then the previous version
  ; is put back. (Testing the flag clears it: it is tested once after each step.)
  SetOutPath "$INSTDIR"
  SetOverwrite try
  ClearErrors
  File /r "${STAGE}\*.*"
  ${If} ${Errors}
    Call RollBack
  ${EndIf}
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  ${If} ${Errors}
    Call RollBack
  ${EndIf}
  SetOverwrite on
  RMDir /r "$backup"

  ; Start menu (all users).
!if ${WITH_DESKTOP} == 1
  CreateShortcut "$SMPROGRAMS\LiratoSound.lnk" "$INSTDIR\desktop.exe" "" "$INSTDIR\desktop.exe" 0
!else
  ; The engine alone is a console program: the shortcut opens a console in its folder.
  CreateShortcut "$SMPROGRAMS\LiratoSound.lnk" "$SYSDIR\cmd.exe" '/k cd /d "$INSTDIR"' "$SYSDIR\cmd.exe" 0
!endif

  ; Programs and Features.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "LiratoSound"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
!if ${WITH_DESKTOP} == 1
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\desktop.exe"
!else
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\engine.exe"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; After the files: the logon entry follows the installed path where it exists, and the app
; closed for the update starts again.
Section "-Restart"
!if ${WITH_DESKTOP} == 1
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
  ${AndIf} $0 != ""
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\desktop.exe" --start-engine --minimized'
  ${EndIf}
!endif
  Call RestartApp
SectionEnd

!if ${WITH_DESKTOP} == 1
; Off unless chosen: the app starts with this user's Windows session, starts the engine and
; stays minimized.
Section /o "Iniciar LiratoSound con Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\desktop.exe" --start-engine --minimized'
SectionEnd
!endif

; /CIERRE=<seconds>: how long a running app has to close (a whole number from 1 to 600).
!macro ReadCloseWait un
Function ${un}ReadCloseWait
  StrCpy $closeWait ${CLOSE_WAIT_DEFAULT}
  ClearErrors
  ${GetOptions} $CMDLINE "/CIERRE=" $0
  ${IfNot} ${Errors}
    IntOp $1 $0 + 0
    ${If} $1 >= 1
    ${AndIf} $1 <= 600
      StrCpy $closeWait $1
    ${EndIf}
  ${EndIf}
  ClearErrors
FunctionEnd
!macroend
!insertmacro ReadCloseWait ""
!insertmacro ReadCloseWait "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
  Call ReadCloseWait
!if ${WITH_DESKTOP} == 1
  ClearErrors
  ${GetOptions} $CMDLINE "/AUTOSTART" $0
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
!endif
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
!if ${WITH_DESKTOP} == 1
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "El motor (engine.exe), la aplicacion de escritorio y lo que necesitan."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "Abre LiratoSound al iniciar la sesion de este usuario, arranca el motor y queda minimizada."
!else
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "El motor (engine.exe)."
!endif
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  Call un.ReadCloseWait
FunctionEnd

; Removes our files only; %ProgramData%\LiratoSound is never touched. A running LiratoSound is
; closed first; when it cannot be, nothing is removed (exit code 2).
Section "Uninstall"
  Call un.CloseRunning
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "No se pudo cerrar LiratoSound para desinstalarlo. No se quitó nada; ciérrelo y vuelva a intentarlo." /SD IDOK
    SetErrorLevel ${FAILED_EXIT}
    Quit
  ${EndIf}
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$SMPROGRAMS\LiratoSound.lnk"
  !include "${FILES_NSH}"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
