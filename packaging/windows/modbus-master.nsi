; The Windows installer of the installed form: the program with the marker
; that makes it keep its settings per user, a Start-menu shortcut and an
; uninstaller in the Uninstall key; the board's firmware and the licences
; come with the zip's folder. For everyone (Program Files, HKLM, the common
; Start menu; needs administrator rights) or for the current user only
; (%LOCALAPPDATA%\Programs, HKCU, that user's Start menu): /ALLUSERS and
; /CURRENTUSER choose silently, the interactive run asks; without either, an
; administrator installs for everyone and anyone else for themselves.
;
; It never leaves a copy half old: while a copy of the program runs (it holds
; a named mutex) nothing is touched; before a file is replaced or removed,
; every one is checked; an earlier installation (same folder or another) is
; uninstalled by its own uninstaller first; a newer one is never replaced.
; Exit codes beside NSIS's own (1 cancelled, 2 aborted):
!define EXIT_RUNNING 3  ; a copy of the program runs
!define EXIT_NEWER 4    ; a newer version is installed
!define EXIT_FILE 5     ; a file cannot be replaced or removed
!define EXIT_NO_ADMIN 6 ; for everyone, without administrator rights
;
; scripts/build-windows runs makensis with:
;   BUILDINFO what CMake writes (installer.nsh.in): VERSION, DISPLAY_VERSION,
;             ICON, LICENSE, RUNNING_MUTEX
;   FILES     the package's files as the install rules put them, a
;             packageFile line each (files.nsh, which the install writes)
;   FOLDERS   its folders, a packageFolder line each, deepest first
;             (folders.nsh)
;   OUTFILE   the installer to write
; and may give LEAVE_OUT, a file of the package (licenses\README.txt) that
; the installer then neither installs, checks nor removes.
Unicode true
Target amd64-unicode
!include "${BUILDINFO}"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "nsDialogs.nsh"
ManifestDPIAware true
SetCompressor /SOLID lzma
; The installed files get the time of their install: the build's file times
; would make every build of the installer differ.
SetDateSave off
; A file that cannot be written fails the install; it is never skipped.
AllowSkipFiles off

!ifndef LEAVE_OUT
  !define LEAVE_OUT ""
!endif

; Each line of FILES: the file here, its folder under $INSTDIR ("" or
; "\sub") and its path there, done as PACKAGE_ACTION says: one of the
; macros below.
!macro packageFile source folder path
  !if "${path}" != "${LEAVE_OUT}"
    !insertmacro ${PACKAGE_ACTION} "${source}" "${folder}" "${path}"
  !endif
!macroend
!macro installFile source folder path
  SetOutPath "$INSTDIR${folder}"
  File "${source}"
!macroend
!macro removeFile source folder path
  Delete "$INSTDIR\${path}"
!macroend
!macro checkFile source folder path
  ${WRITABLE} "${path}"
!macroend
!macro packageFolder folder
  RMDir "$INSTDIR\${folder}"
!macroend
; The files of FILES, each as ACTION does it.
!macro eachFile action
  !define PACKAGE_ACTION ${action}
  !include "${FILES}"
  !undef PACKAGE_ACTION
!macroend

!define APPNAME "Modbus Master"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\modbus-master"
!define MARKER "modbus-master.installed"

Name "${APPNAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
; Administrators are asked to elevate; anyone else installs for themselves.
; The program itself stays asInvoker.
RequestExecutionLevel highest
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${APPNAME}"
VIAddVersionKey "FileDescription" "${APPNAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${DISPLAY_VERSION}"
VIAddVersionKey "CompanyName" "Modbus Master developers"
VIAddVersionKey "LegalCopyright" "© 2026 Modbus Master developers"

Var IsAdmin      ; 1 when the installer runs with administrator rights
Var AllUsers     ; 1: for everyone; 0: for the current user
Var ModeGiven    ; 1 when /ALLUSERS or /CURRENTUSER chose
Var DirGiven     ; the folder /D= gave, or ""
Var Previous     ; the folder of the installation of this mode, or ""
Var ForEveryone  ; the mode page's radio buttons
Var ForMe

; The program's own licence; those of what it ships are in licenses\.
LicenseData "${LICENSE}"
Page license
Page custom modePage modePageLeave
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Fails the run with CODE after saying MESSAGE (silently: only the code).
!macro fail code message
  MessageBox MB_OK|MB_ICONSTOP "${message}" /SD IDOK
  SetErrorLevel ${code}
  Abort
!macroend

; Whether a copy of the program runs: the mutex it holds exists (a copy of
; another user's denies access to it, which counts as existing too). Asks to
; close it (Retry / Cancel); silently, or on Cancel, fails with EXIT_RUNNING.
!macro defineCheckNotRunning un
  Function ${un}checkNotRunning
    ${Do}
      System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Global\${RUNNING_MUTEX}") p .r0 ?e'
      Pop $1
      ${If} $0 P<> 0
        System::Call 'kernel32::CloseHandle(p r0)'
      ${ElseIf} $1 <> 5
        ${ExitDo}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${APPNAME} is running. Close every window of it, then choose Retry." /SD IDCANCEL IDRETRY retry
      SetErrorLevel ${EXIT_RUNNING}
      Abort
      retry:
    ${Loop}
  FunctionEnd
!macroend
!insertmacro defineCheckNotRunning ""
!insertmacro defineCheckNotRunning "un."

; $R7 is set to a file under $R9 that cannot be opened for writing (one in
; use), if any; missing files are fine.
!macro writable path
  ${If} ${FileExists} "$R9\${path}"
    ClearErrors
    FileOpen $R8 "$R9\${path}" a
    ${If} ${Errors}
      StrCpy $R7 "$R9\${path}"
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
!macroend
!define WRITABLE "!insertmacro writable"

; Fails with EXIT_FILE when a file of an installation in folder $R9 cannot
; be replaced or removed.
!macro defineCheckWritable un
  Function ${un}checkWritable
    StrCpy $R7 ""
    !insertmacro eachFile checkFile
    ${WRITABLE} "${MARKER}"
    !if "${un}" == ""
      ; (The uninstaller runs: it removes itself last.)
      ${WRITABLE} "uninstall.exe"
    !endif
    ${If} $R7 != ""
      !insertmacro fail ${EXIT_FILE} "$R7 cannot be replaced or removed: it is in use. Nothing was changed."
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro defineCheckWritable ""
!insertmacro defineCheckWritable "un."

Function .onInit
  SetRegView 64
  StrCpy $DirGiven $INSTDIR
  StrCpy $IsAdmin 0
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${EndIf}
  ${GetParameters} $R0
  StrCpy $ModeGiven 1
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${Else}
    ClearErrors
    ${GetOptions} $R0 "/CURRENTUSER" $R1
    ${IfNot} ${Errors}
      StrCpy $AllUsers 0
    ${Else}
      StrCpy $ModeGiven 0
      StrCpy $AllUsers $IsAdmin
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
  ${AndIf} $IsAdmin != 1
    MessageBox MB_OK|MB_ICONSTOP "Installing for everyone needs administrator rights." /SD IDOK
    SetErrorLevel ${EXIT_NO_ADMIN}
    Quit
  ${EndIf}
  Call applyMode
FunctionEnd

; The shell folders and the registry root of the mode, and the folder: the
; one /D= gave, else the earlier installation's, else the mode's own.
Function applyMode
  ${If} $AllUsers == 1
    SetShellVarContext all
    StrCpy $INSTDIR "$PROGRAMFILES64\${APPNAME}"
  ${Else}
    SetShellVarContext current
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${APPNAME}"
  ${EndIf}
  ReadRegStr $Previous SHCTX "${UNINSTKEY}" "InstallLocation"
  ${If} $DirGiven != ""
    StrCpy $INSTDIR $DirGiven
  ${ElseIf} $Previous != ""
    StrCpy $INSTDIR $Previous
  ${EndIf}
FunctionEnd

Function modePage
  ${If} $ModeGiven == 1
    Abort
  ${EndIf}
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 20u "Install ${APPNAME} for:"
  Pop $0
  ${NSD_CreateRadioButton} 10u 24u 100% 12u "&Anyone who uses this computer (needs administrator rights)"
  Pop $ForEveryone
  ${NSD_CreateRadioButton} 10u 40u 100% 12u "Only for &me"
  Pop $ForMe
  ${If} $IsAdmin != 1
    EnableWindow $ForEveryone 0
  ${EndIf}
  ${If} $AllUsers == 1
    ${NSD_Check} $ForEveryone
  ${Else}
    ${NSD_Check} $ForMe
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function modePageLeave
  ${NSD_GetState} $ForEveryone $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call applyMode
FunctionEnd

; A newer installation of this mode is never replaced by an older one.
Function checkNotNewer
  ReadRegStr $0 SHCTX "${UNINSTKEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} $0 "${DISPLAY_VERSION}" $1
    ${If} $1 == 1
      !insertmacro fail ${EXIT_NEWER} "${APPNAME} $0 is installed, newer than this installer's ${DISPLAY_VERSION}. Nothing was changed."
    ${EndIf}
  ${EndIf}
FunctionEnd

; The earlier installation goes by its own uninstaller, run in place so that
; its exit code is seen; it removes exactly the files it put there, in its
; folder, whether that is this one or another.
Function removePrevious
  ${If} $Previous == ""
  ${OrIfNot} ${FileExists} "$Previous\uninstall.exe"
    Return
  ${EndIf}
  ClearErrors
  ExecWait '"$Previous\uninstall.exe" /S _?=$Previous' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    !insertmacro fail ${EXIT_FILE} "The installation in $Previous could not be removed (code $0)."
  ${EndIf}
  ; An uninstaller run in place cannot remove itself.
  Delete "$Previous\uninstall.exe"
  RMDir "$Previous"
FunctionEnd

Section "Install"
  Call checkNotRunning
  Call checkNotNewer
  StrCpy $R9 $INSTDIR
  Call checkWritable
  ${If} $Previous != ""
  ${AndIf} $Previous != $INSTDIR
    StrCpy $R9 $Previous
    Call checkWritable
  ${EndIf}
  Call removePrevious

  ClearErrors
  SetOutPath "$INSTDIR"
  !insertmacro eachFile installFile
  SetOutPath "$INSTDIR"
  ; The program keeps its settings in the user's AppData while this marker
  ; sits beside it; the zip never has it.
  FileOpen $0 "$INSTDIR\${MARKER}" w
  FileWrite $0 "Installed by the ${APPNAME} installer: settings are kept in %APPDATA%\modbus-master\.$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro fail ${EXIT_FILE} "Not every file could be written to $INSTDIR."
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\modbus-master.exe" "" "$INSTDIR\modbus-master.exe" 0

  ; Written last: the key names only an installation whose files are all in place.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayVersion" "${DISPLAY_VERSION}"
  WriteRegStr SHCTX "${UNINSTKEY}" "Publisher" "Modbus Master developers"
  WriteRegStr SHCTX "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\modbus-master.exe,0"
  WriteRegStr SHCTX "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTKEY}" "EstimatedSize" $0
  WriteRegDWORD SHCTX "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTKEY}" "NoRepair" 1
SectionEnd

; The installation is the current user's when that user's key names this
; folder; else it is everyone's.
Function un.onInit
  SetRegView 64
  ReadRegStr $0 HKCU "${UNINSTKEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    SetShellVarContext current
  ${Else}
    SetShellVarContext all
  ${EndIf}
FunctionEnd

; Only what the installer put there is removed, file by file: a folder the
; user chose may hold other things. The users' settings in AppData stay. A
; file that cannot be removed keeps the uninstaller and the Uninstall key.
Section "Uninstall"
  Call un.checkNotRunning
  StrCpy $R9 $INSTDIR
  Call un.checkWritable
  ClearErrors
  !insertmacro eachFile removeFile
  Delete "$INSTDIR\${MARKER}"
  ${If} ${Errors}
    !insertmacro fail ${EXIT_FILE} "Not every file of $INSTDIR could be removed; run the uninstaller again."
  ${EndIf}
  Delete "$SMPROGRAMS\${APPNAME}.lnk"
  !include "${FOLDERS}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTKEY}"
SectionEnd
