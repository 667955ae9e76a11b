; The per-user installer of pramo-eds: the programs and Resources in the user's local programs
; folder, a Start-menu entry for the window that works in Documents\pramo-eds, the programs'
; folder on the user's PATH unless the user unticks it, and an uninstaller listed in the user's
; Apps, all under one name. Built by makensis with VERSION, STAGE (the files of the zip) and
; OUTFILE defined: see cmake/packaging.cmake.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrRep}

; The one name the user sees: on the pages, in Apps and in the Start menu.
!define TITLE "Pramo .eds creator"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\pramo-eds"
!define SHORTCUT "$SMPROGRAMS\${TITLE}.lnk"
!define ENVIRONMENT "Environment"
; Where the window works: its Output lands here, and stays when the programs go.
!define WORK "$DOCUMENTS\pramo-eds"

Name "${TITLE}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\pramo-eds"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${TITLE}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${TITLE} ${VERSION} installer"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 the pramo-eds developers; MIT License"

!define MUI_ICON "${STAGE}\Resources\app1.ico"
!define MUI_UNICON "${STAGE}\Resources\app1.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\pramo-eds-creator.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_COMPONENTSPAGE_NODESC
; MUI's own text speaks of system files and a reboot, which this per-user install never touches.
!define MUI_WELCOMEPAGE_TEXT "Setup installs ${TITLE} ${VERSION}, the window that writes the EDS file \
of a Pramo measuring amplifier, with the command-line programs pramo-eds and pramo-sim, for you \
alone. It needs no administrator rights.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${TITLE}" programs
  SectionIn RO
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

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the pramo-eds developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pramo-eds-creator.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Reads the user's own PATH into $0, and sets $1 to "long" when it is longer than this
; installer's strings hold with the programs' folder added (1024 characters): such a PATH is
; left as it is, as a string cut short would lose the user's own entries.
!macro ReadUserPath
  StrCpy $1 ""
  ClearErrors
  ReadRegStr $0 HKCU "${ENVIRONMENT}" "Path"
  IfErrors 0 read
    ; Missing, or too long to be read at all.
    StrCpy $0 ""
    StrCpy $2 0
    find:
      EnumRegValue $3 HKCU "${ENVIRONMENT}" $2
      StrCmp $3 "" read
      StrCmp $3 "Path" 0 +3
        StrCpy $1 "long"
        Goto read
      IntOp $2 $2 + 1
      Goto find
  read:
  ; Counted apart, as a string joined past the bound would be cut.
  StrLen $2 $0
  StrLen $3 $INSTDIR
  IntOp $2 $2 + $3
  IntOp $2 $2 + 2
  IntCmp $2 ${NSIS_MAX_STRLEN} 0 +2 0
    StrCpy $1 "long"
!macroend

; pramo-eds and pramo-sim in any new Command Prompt, by the user's own PATH; the folder is added
; once, after what the user has there, and the uninstaller takes out only what this added.
Section "Add the programs to my PATH, for the Command Prompt" path
  !insertmacro ReadUserPath
  StrCmp $1 "long" 0 +3
    DetailPrint "Your PATH is too long for this installer to change: add $INSTDIR to it yourself."
    Goto known
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  StrCmp $1 "" 0 known
  StrCmp $0 "" 0 +3
    StrCpy $0 "$INSTDIR"
    Goto write
  StrCpy $0 "$0;$INSTDIR"
  write:
  WriteRegExpandStr HKCU "${ENVIRONMENT}" "Path" "$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "AddedToPath" 1
  ; So that a prompt opened from now on sees it.
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:${ENVIRONMENT}" /TIMEOUT=5000
  known:
SectionEnd

; Removes the programs and their Resources folder, which is the installer's alone (a deployment's
; own pieces go to Resources of the working folder); everything in Documents\pramo-eds stays.
Section "Uninstall"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "AddedToPath"
  StrCmp $0 1 0 path_done
  !insertmacro ReadUserPath
  StrCmp $1 "long" 0 +3
    DetailPrint "Your PATH is too long for this uninstaller to change: take $INSTDIR out yourself."
    Goto path_done
  ; Between semicolons, so that only the whole entry goes, wherever it stands.
  ${UnStrRep} $0 ";$0;" ";$INSTDIR;" ";"
  StrCpy $1 $0 1
  StrCmp $1 ";" 0 +2
    StrCpy $0 $0 "" 1
  StrCpy $1 $0 1 -1
  StrCmp $1 ";" 0 +2
    StrCpy $0 $0 -1
  StrCmp $0 "" 0 +3
    DeleteRegValue HKCU "${ENVIRONMENT}" "Path"
    Goto +2
  WriteRegExpandStr HKCU "${ENVIRONMENT}" "Path" "$0"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:${ENVIRONMENT}" /TIMEOUT=5000
  path_done:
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
