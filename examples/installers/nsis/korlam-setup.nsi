; A minimal installer for the korlam server module that replaces the module
; only when the check says so. Build it with makensis from the unpacked
; release archive, with this script and korlam.nlm beside its Plugins\
; folder; ship the installer with korlam.ver beside it. The same script
; builds for x86-unicode, x86-ansi (Unicode false) and amd64-unicode
; (Target amd64-unicode).
;
;   makensis korlam-setup.nsi
;   korlam-setup.exe /S /D=C:\Korlam
;
; Its uninstaller removes what the product installed and leaves
; system\korlam.nlm: other products may rely on the module, and removing a
; server's module is the administrator's act.

Unicode true
Name "Korlam server module"
OutFile "korlam-setup.exe"
InstallDir "$PROGRAMFILES\Korlam"
RequestExecutionLevel admin
ShowInstDetails show
!define UNINSTALLER "uninstall-korlam.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KorlamServerModule"

Page directory
Page instfiles

Section "Korlam server module"
  ; --- vcheck recipe begin
  ; nsVCheck, the release's NSIS plug-in, takes the folders as they are.
  !addplugindir /x86-ansi Plugins\x86-ansi
  !addplugindir /x86-unicode Plugins\x86-unicode
  !addplugindir /amd64-unicode Plugins\amd64-unicode
  ClearErrors
  nsVCheck::Check "$INSTDIR\" "$EXEDIR\"
  Pop $0 ; 1 install, 0 equal, -1 keep, or error
  Pop $1 ; the answer in words, for DetailPrint
  IfErrors 0 +2
    Abort "vcheck could not check the module: $1"
  StrCmp $0 1 0 +3
    CreateDirectory "$INSTDIR\system"
    File /oname=$INSTDIR\system\korlam.nlm korlam.nlm
  ; --- vcheck recipe end
  DetailPrint "vcheck: $1"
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
