; A minimal installer for the korlam server module that replaces the module
; only when vcheckw.dll says so. Build it with makensis from a folder that
; holds this script, korlam.nlm and the release's x86\ folder (x64\ for an
; amd64-unicode target); ship the installer with korlam.ver beside it.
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
  ; vcheckw.dll of the installer's own architecture takes the folders as
  ; they are (w: UTF-16; an ANSI installer's strings are converted to it).
  InitPluginsDir
  !if ${NSIS_PTR_SIZE} > 4
    File /oname=$PLUGINSDIR\vcheckw.dll x64\vcheckw.dll
  !else
    File /oname=$PLUGINSDIR\vcheckw.dll x86\vcheckw.dll
  !endif
  System::Call '$PLUGINSDIR\vcheckw::v_check_w(w "$INSTDIR\", w "$EXEDIR\") i .r0'
  StrCmp $0 "error" 0 +2
    Abort "vcheckw.dll could not be called"
  StrCmp $0 1 0 vcheck_done
    ; On a fresh machine the folder is not there yet.
    CreateDirectory "$INSTDIR\system"
    File /oname=$INSTDIR\system\korlam.nlm korlam.nlm
  vcheck_done:
  ; --- vcheck recipe end
SectionEnd
