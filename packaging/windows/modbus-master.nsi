; The Windows installer of the installed form: the program under Program
; Files with the marker that makes it keep its settings per user, a Start-menu
; shortcut and an uninstaller in the Uninstall key; the board's firmware and
; the licences come with the zip's folder.
; scripts/build-windows runs makensis with:
;   BUILDINFO what CMake writes (installer.nsh.in): VERSION, ICON, LICENSE
;   FILES     an include of File lines: the zip's folder, file by file
;   UNFILES   an include of the matching Delete and RMDir lines
;   OUTFILE   the installer to write
Unicode true
Target amd64-unicode
!include "${BUILDINFO}"
ManifestDPIAware true
SetCompressor /SOLID lzma
; The installed files get the time of their install: the build's file times
; would make every build of the installer differ.
SetDateSave off

!define APPNAME "Modbus Master"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\modbus-master"
!define MARKER "modbus-master.installed"

Name "${APPNAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
; The installer writes under Program Files and HKLM; the program itself stays asInvoker.
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\${APPNAME}"
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${APPNAME}"
VIAddVersionKey "FileDescription" "${APPNAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${DISPLAY_VERSION}"
VIAddVersionKey "CompanyName" "Modbus Master developers"
VIAddVersionKey "LegalCopyright" "© 2026 Modbus Master developers"

; The program's own licence; those of what it ships are in licenses\.
LicenseData "${LICENSE}"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  SetOutPath "$INSTDIR"

  ; The program keeps its settings in the user's AppData while this marker
  ; sits beside it; the zip never has it.
  FileOpen $0 "$INSTDIR\${MARKER}" w
  FileWrite $0 "Installed by the ${APPNAME} installer: settings are kept in %APPDATA%\modbus-master\.$\r$\n"
  FileClose $0

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\modbus-master.exe" "" "$INSTDIR\modbus-master.exe" 0

  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${DISPLAY_VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Modbus Master developers"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\modbus-master.exe,0"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there is removed, file by file: a folder the
; user chose may hold other things. The users' settings in AppData stay.
Section "Uninstall"
  Delete "$SMPROGRAMS\${APPNAME}.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\${MARKER}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
