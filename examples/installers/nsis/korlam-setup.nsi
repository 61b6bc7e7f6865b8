; A minimal installer for the korlam server module that replaces the module
; only when the check says so. Build it with makensis (3.0 or later) where it
; lies in the unpacked release archive, examples\nsis\, with korlam.nlm
; beside it; ship the installer with korlam.ver beside it. The same script
; builds for x86-unicode, x86-ansi (Unicode false) and amd64-unicode
; (Target amd64-unicode).
;
;   makensis korlam-setup.nsi
;   korlam-setup.exe /S /D=C:\Korlam
;   korlam-setup.exe /S /D=S:\
;
; Its uninstaller removes what the product installed and leaves
; system\korlam.nlm: other products may rely on the module, and removing a
; server's module is the administrator's act.

Unicode true
Name "Korlam server module"
OutFile "korlam-setup.exe"
InstallDir "$PROGRAMFILES\Korlam"
; A server volume's root (S:\, \\SERVER\SYS\) is a usual module root, which
; NSIS refuses without this: it drops such a /D= and installs to InstallDir.
AllowRootDirInstall true
RequestExecutionLevel admin
ShowInstDetails show
; The release archive's root, which holds vcheck.nsh.
!addincludedir "${__FILEDIR__}\..\.."
!define UNINSTALLER "uninstall-korlam.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KorlamServerModule"

Page directory
Page instfiles

Section "Korlam server module"
  ; --- vcheck recipe begin
  ; vcheck.nsh, at the root of the release archive: name it by its path.
  ; It keeps $0, $1 and the stack as they were.
  !include "vcheck.nsh"
  ${VCheckInstallModule} "korlam.nlm"
  ; --- vcheck recipe end
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Korlam server module"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
SectionEnd

Section "Uninstall"
  ; system\korlam.nlm stays, and with it the folders that hold it.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
