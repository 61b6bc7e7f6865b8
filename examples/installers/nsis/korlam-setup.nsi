; A minimal installer for the korlam server module that replaces the module
; only when vcheck.dll says so. Build it with makensis from a folder that
; holds this script, vcheck.dll (the 32-bit one) and korlam.nlm; ship the
; installer with korlam.ver beside it.
;
;   makensis korlam-setup.nsi
;   korlam-setup.exe /S /D=C:\Korlam

Unicode true
Name "Korlam server module"
OutFile "korlam-setup.exe"
InstallDir "$PROGRAMFILES\Korlam"
RequestExecutionLevel admin
ShowInstDetails show

Page directory
Page instfiles

Section "Korlam server module"
  ; --- vcheck recipe begin
  InitPluginsDir
  File /oname=$PLUGINSDIR\vcheck.dll vcheck.dll
  ; vcheck.dll takes ANSI strings: each folder goes to it as the ANSI code
  ; page spells it, or else by its short (8.3) name; "" where neither does.
  StrCpy $2 $INSTDIR
  StrCpy $1 0
  System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w r2, i -1, p 0, i 0, p 0, *i r1r1)'
  StrCmp $1 0 vcheck_root_named
    GetFullPathName /SHORT $2 $INSTDIR
    StrCpy $1 0
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w r2, i -1, p 0, i 0, p 0, *i r1r1)'
    StrCmp $1 0 vcheck_root_named
    StrCpy $2 ""
  vcheck_root_named:
  StrCpy $3 $EXEDIR
  StrCpy $1 0
  System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w r3, i -1, p 0, i 0, p 0, *i r1r1)'
  StrCmp $1 0 vcheck_media_named
    GetFullPathName /SHORT $3 $EXEDIR
    StrCpy $1 0
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w r3, i -1, p 0, i 0, p 0, *i r1r1)'
    StrCmp $1 0 vcheck_media_named
    StrCpy $3 ""
  vcheck_media_named:
  StrCmp $3 "" 0 +2
    Abort "The folder of korlam.ver has no name vcheck.dll can read: the module cannot be checked"
  ; A module in an install folder without such a name cannot be read: keep it.
  StrCmp $2 "" 0 vcheck_call
    IfFileExists "$INSTDIR\system\korlam.nlm" vcheck_done vcheck_install
  vcheck_call:
  System::Call '$PLUGINSDIR\vcheck::v_check(m "$2\", m "$3\") i .r0'
  StrCmp $0 "error" 0 +2
    Abort "vcheck.dll could not be called"
  StrCmp $0 1 0 vcheck_done
  vcheck_install:
    ; On a fresh machine the folder is not there yet.
    CreateDirectory "$INSTDIR\system"
    File /oname=$INSTDIR\system\korlam.nlm korlam.nlm
  vcheck_done:
  ; --- vcheck recipe end
SectionEnd
