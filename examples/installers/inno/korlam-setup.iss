; A minimal installer for the korlam server module that replaces the module
; only when vcheckw.dll says so. Compile it with Inno Setup 6 where it lies in
; the unpacked release archive, examples\inno\, with korlam.nlm beside it;
; ship the setup with korlam.ver beside it. Its uninstaller leaves
; system\korlam.nlm: other products may rely on the module, and removing a
; server's module is the administrator's act.
;
;   ISCC korlam-setup.iss
;   korlam-setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /DIR=C:\Korlam
;
; /DIR= may name a server volume's root, S:\ or \\SERVER\SYS\: vcheck.iss sets
; AllowRootDirectory=yes where the [Setup] above it does not say it.

[Setup]
AppName=Korlam server module
AppVersion=4.3.0
DefaultDirName={autopf}\Korlam
DisableProgramGroupPage=yes
OutputDir=.
OutputBaseFilename=korlam-setup

; The release archive's root, which holds vcheck.iss.
#pragma include __INCLUDE__ + ";" + SourcePath + "..\.."

; --- vcheck recipe begin
; vcheck.iss, at the root of the release archive: name it by its path, and
; include it before any other [Files] entry.
#include "vcheck.iss"
[Files]
; The module outlives this product: no uninstall removes it.
Source: "korlam.nlm"; DestDir: "{app}\system"; Flags: ignoreversion uninsneveruninstall; Check: VCheckShouldInstallModule
; --- vcheck recipe end
