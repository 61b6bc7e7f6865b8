; vcheck.nsh: the korlam module check for NSIS 3 scripts (3.0 or later).
; It lies at the root of the unpacked release archive, beside Plugins\, and
; takes the nsVCheck plug-in for x86-unicode, x86-ansi and amd64-unicode from
; there, wherever the script and makensis's working folder are. Include it
; by its path, once or more, anywhere (inside a Section too), then:
;
;   ${VCheckInstallModule} "korlam.nlm"
;
; extracts the given file to $PLUGINSDIR and calls nsVCheck::Install on it,
; "$INSTDIR\" and "$EXEDIR\", where korlam.ver ships beside the installer.
; That puts the file in $INSTDIR\system\ as korlam.nlm, whole or not at all,
; when the answer is 1 (install) and when an equal module there is torn (the
; file's first bytes, alone or then zeros); an equal rebuild is kept. The
; plug-in copies the file beside the module and renames the copy over it,
; since NSIS's File would write the module in place and leave it torn when
; the copy fails. The macro stops the installer with the reason when the
; media is broken (korlam.ver missing or without a record, or naming another
; version than the file's: a mismatched pair), the check did not run or the
; copy failed, and the server then keeps its module; the reason leads with
; the decisive fact ("vcheck: error: mismatched media: the module is 4.3.0 but
; korlam.ver names 4.10.0 ..."), so that the status line shows it. It keeps
; $0, $1 and the stack as they were. What was done goes to the details as
; "vcheck: 1  install: ...", and the same line, or the reason, is appended to
; %TEMP%\vcheck.log, where a silent run (/S) leaves it: C:\Windows\Temp\ for
; an installer that a deployment tool runs as SYSTEM.
; An uninstaller must leave system\korlam.nlm: another product may rely on
; the module it found there equal or newer and kept.
; A module root is often a server volume's root (S:\, \\SERVER\SYS\), which
; NSIS refuses unless the script says, outside any Section (where makensis
; refuses the attribute, so this kit cannot say it):
;
;   AllowRootDirInstall true
;
; Without it an installer given /D=S:\ exits 1 and installs nothing anywhere.
!ifndef VCHECK_NSH_INCLUDED
!define VCHECK_NSH_INCLUDED

!include LogicLib.nsh

!addplugindir /x86-ansi "${__FILEDIR__}\Plugins\x86-ansi"
!addplugindir /x86-unicode "${__FILEDIR__}\Plugins\x86-unicode"
!addplugindir /amd64-unicode "${__FILEDIR__}\Plugins\amd64-unicode"

!macro VCheckInstallModule MODULE_FILE
  InitPluginsDir
  File "/oname=$PLUGINSDIR\korlam.nlm" "${MODULE_FILE}"
  ClearErrors
  nsVCheck::Install "$PLUGINSDIR\korlam.nlm" "$INSTDIR\" "$EXEDIR\"
  ; The answer into $0 and $1, their values kept on the stack meanwhile.
  Exch $0 ; 1 replaced, 0 equal, -1 keep, or error
  Exch
  Exch $1 ; the answer in words
  ${If} ${Errors}
    ; "error" comes with a reason; anything else is what a plug-in that
    ; never ran left of the call.
    ${If} $0 != "error"
      StrCpy $1 "error: the nsVCheck plug-in did not run"
    ${EndIf}
    Abort "vcheck: $1"
  ${EndIf}
  DetailPrint "vcheck: $1"
  Delete "$PLUGINSDIR\korlam.nlm"
  Pop $1
  Pop $0
!macroend
!define VCheckInstallModule "!insertmacro VCheckInstallModule"

!endif
