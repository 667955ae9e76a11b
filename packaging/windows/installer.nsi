; The per-user installer of pramo-eds: the programs and Resources in the user's local programs
; folder, a Start-menu entry for the window that works in Documents\pramo-eds, and an uninstaller
; listed in the user's Apps. Built by makensis with VERSION, STAGE (the files of the zip) and
; OUTFILE defined: see cmake/packaging.cmake.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\pramo-eds"
!define SHORTCUT "$SMPROGRAMS\Pramo .eds creator.lnk"
; Where the window works: its Output lands here, and stays when the programs go.
!define WORK "$DOCUMENTS\pramo-eds"

Name "pramo-eds ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\pramo-eds"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "pramo-eds"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "pramo-eds ${VERSION} installer"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 the pramo-eds developers; MIT License"

!define MUI_ICON "${STAGE}\Resources\app1.ico"
!define MUI_UNICON "${STAGE}\Resources\app1.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\pramo-eds-creator.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section
  SetOutPath "$INSTDIR"
  File "${STAGE}\pramo-eds-creator.exe" "${STAGE}\pramo-eds.exe" "${STAGE}\pramo-sim.exe"
  File "${STAGE}\README.txt" "${STAGE}\LICENSE.txt" "${STAGE}\THIRD-PARTY-NOTICES.txt"
  SetOutPath "$INSTDIR\Resources"
  File /r "${STAGE}\Resources\*"
  SetOutPath "$INSTDIR\examples"
  File "${STAGE}\examples\my-device.ini"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; A shortcut's working folder is the output path when it is made.
  CreateDirectory "${WORK}"
  SetOutPath "${WORK}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\pramo-eds-creator.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "pramo-eds ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the pramo-eds developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pramo-eds-creator.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes the programs and their Resources folder, which is the installer's alone (a deployment's
; own pieces go to Resources of the working folder); everything in Documents\pramo-eds stays.
Section "Uninstall"
  Delete "$INSTDIR\pramo-eds-creator.exe"
  Delete "$INSTDIR\pramo-eds.exe"
  Delete "$INSTDIR\pramo-sim.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  RMDir /r "$INSTDIR\Resources"
  Delete "$INSTDIR\examples\my-device.ini"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
