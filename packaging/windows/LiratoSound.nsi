; The Windows installer of LiratoSound (NSIS 3, made by scripts/package-windows):
; per machine into %ProgramFiles%\LiratoSound, a Start-menu shortcut, an uninstaller registered in
; "Programs and Features", silent with /S. The data folder %ProgramData%\LiratoSound (configuration,
; command journal, logs) belongs to the engine and outlives every uninstall and reinstall.
;
; Defined by the caller (makensis -D...):
;   VERSION       e.g. 0.8.4
;   PUBLISHER     shown in "Programs and Features"
;   STAGE         folder whose files are installed, as they are to lie in the install folder
;   FILES_NSH     Delete / RMDir lines for exactly those files (the uninstaller removes nothing
;                 else, so a folder chosen by hand never loses files that are not ours)
;   OUTFILE       the installer to write
;   WITH_DESKTOP  1 when desktop.exe is in STAGE (an engine-only package has no app to start)
;
; Command line: /S silent; /AUTOSTART chooses "Iniciar LiratoSound con Windows" (for silent
; installs); /D=<folder> (last) another install folder.

; A 64-bit installer for a 64-bit product (it needs no 32-bit Windows layer either).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LiratoSound"
; The same value the app's own "start with Windows" switch writes and removes.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "LiratoSound"

Name "LiratoSound ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\LiratoSound"
BrandingText "LiratoSound ${VERSION}"
VIProductVersion "${VERSION}.0"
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
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"


Section "LiratoSound" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\desinstalar.exe"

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

!if ${WITH_DESKTOP} == 1
; Off unless chosen: the app starts with this user's Windows session, starts the engine and
; stays minimized.
Section /o "Iniciar LiratoSound con Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\desktop.exe" --start-engine --minimized'
SectionEnd
!endif

Function .onInit
  SetRegView 64
  SetShellVarContext all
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
FunctionEnd

; Removes our files only; %ProgramData%\LiratoSound is never touched.
Section "Uninstall"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$SMPROGRAMS\LiratoSound.lnk"
  !include "${FILES_NSH}"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
