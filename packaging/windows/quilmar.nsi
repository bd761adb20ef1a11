; QUILMAR's Windows installer, for makensis (NSIS 3) with the defines that
; packaging/windows/CMakeLists.txt passes. Per user: no administrator
; prompt, the program in %LOCALAPPDATA%\Programs\QUILMAR, a Start-menu
; shortcut, an entry in "Apps & features" under HKCU, and the WebView2
; runtime downloaded and installed by our helper when it is missing.

!macro REQUIRE name
  !ifndef ${name}
    !error "${name} must be defined (makensis -D${name}=...)"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE PROGRAM
!insertmacro REQUIRE HELPER
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE
!insertmacro REQUIRE IDENTIFIER
!insertmacro REQUIRE PUBLISHER
!insertmacro REQUIRE BOOTSTRAPPER_LINK
!insertmacro REQUIRE DOWNLOAD_PAGE
!ifndef COMPRESSOR
  !define COMPRESSOR lzma
!endif

Unicode true
; The program is 64-bit only; the 64-bit stub is also the one Wine runs here.
Target amd64-unicode
SetCompressor /SOLID ${COMPRESSOR}
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define HELPER_FILE "$PLUGINSDIR\quilmar-setup-helper.exe"
!define RUNTIME_MISSING_TEXT "QUILMAR is installed, but the Microsoft Edge WebView2 Runtime it needs could not be installed: download it from ${DOWNLOAD_PAGE} and start QUILMAR again."
!define STILL_RUNNING_TEXT "QUILMAR is still running. Close it, then choose Retry."
!define PROFILE_BOX_TEXT "Also remove QUILMAR's browser data (cookies, local storage and cache)"

Name "QUILMAR"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\QUILMAR"
BrandingText "QUILMAR ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The program's own version record names no copyright either.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "QUILMAR"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "QUILMAR Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\quilmar.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start QUILMAR"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
UninstPage custom un.ProfilePage un.ProfilePageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var RemoveProfile
Var ProfileBox

; Asks a running QUILMAR to close through its window's close, and waits
; for it; a client that stays is the user's to close (a silent run fails).
!macro CLOSE_RUNNING_CLIENTS un
Function ${un}CloseRunningClients
  retry:
  nsExec::ExecToLog '"${HELPER_FILE}" close "$INSTDIR\quilmar.exe"'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${STILL_RUNNING_TEXT}" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort "${STILL_RUNNING_TEXT}"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_CLIENTS ""
!insertmacro CLOSE_RUNNING_CLIENTS "un."

Function .onInit
  ; Installing over an earlier version upgrades it where it is.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Section "QUILMAR" SecProgram
  SectionIn RO
  InitPluginsDir
  File "/oname=${HELPER_FILE}" "${HELPER}"
  Call CloseRunningClients

  SetOutPath "$INSTDIR"
  File "/oname=quilmar.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext current
  CreateShortCut "$SMPROGRAMS\QUILMAR.lnk" "$INSTDIR\quilmar.exe" "" "$INSTDIR\quilmar.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "QUILMAR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quilmar.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; After the program, so that a runtime that cannot be had leaves it
; installed: the client's own dialog then says the same at its start.
Section "-WebView2 Runtime"
  nsExec::ExecToLog '"${HELPER_FILE}" runtime "${BOOTSTRAPPER_LINK}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "${RUNTIME_MISSING_TEXT}"
    MessageBox MB_OK|MB_ICONINFORMATION "${RUNTIME_MISSING_TEXT}" /SD IDOK
  ${EndIf}
SectionEnd

Function un.ProfilePage
  !insertmacro MUI_HEADER_TEXT "Uninstall QUILMAR" "Remove QUILMAR from this computer."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "QUILMAR will be removed from $INSTDIR.$\r$\n$\r$\nYour browser data stays for a later install unless you tick the box below."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "${PROFILE_BOX_TEXT}"
  Pop $ProfileBox
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&Uninstall"
  nsDialogs::Show
FunctionEnd

Function un.ProfilePageLeave
  ${NSD_GetState} $ProfileBox $RemoveProfile
FunctionEnd

Section "Uninstall"
  InitPluginsDir
  File "/oname=${HELPER_FILE}" "${HELPER}"
  Call un.CloseRunningClients

  Delete "$INSTDIR\quilmar.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext current
  Delete "$SMPROGRAMS\QUILMAR.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The browser profile stays unless the box was ticked (never when silent).
  ${If} $RemoveProfile == ${BST_CHECKED}
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${EndIf}
SectionEnd
