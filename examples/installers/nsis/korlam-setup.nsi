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
  System::Call '$PLUGINSDIR\vcheck::v_check(m "$INSTDIR\", m "$EXEDIR\") i .r0'
  StrCmp $0 "error" 0 vcheck_called
    Abort "vcheck.dll could not be called"
  vcheck_called:
  ; A folder that the ANSI code page cannot spell is unseen by the DLL, whose
  ; answer is then 1 even for a newer module: keep a module that is there.
  StrCpy $1 0
  System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w "$INSTDIR", i -1, i 0, i 0, i 0, *i r1r1)'
  StrCmp $0 1 0 vcheck_done
  StrCmp $1 0 vcheck_install
  IfFileExists "$INSTDIR\system\korlam.nlm" vcheck_done
  vcheck_install:
    ; On a fresh machine the folder is not there yet.
    CreateDirectory "$INSTDIR\system"
    File /oname=$INSTDIR\system\korlam.nlm korlam.nlm
  vcheck_done:
  ; --- vcheck recipe end
SectionEnd
