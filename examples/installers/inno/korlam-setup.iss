; A minimal installer for the korlam server module that replaces the module
; only when vcheckw.dll says so. Compile it with Inno Setup 6 from a folder
; that holds this script, vcheckw.dll (the 32-bit one) and korlam.nlm; ship
; the setup with korlam.ver beside it. Its uninstaller leaves
; system\korlam.nlm: other products may rely on the module, and removing a
; server's module is the administrator's act.
;
;   ISCC korlam-setup.iss
;   korlam-setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /DIR=C:\Korlam

[Setup]
AppName=Korlam server module
AppVersion=4.3.0
DefaultDirName={autopf}\Korlam
DisableProgramGroupPage=yes
OutputDir=.
OutputBaseFilename=korlam-setup

; --- vcheck recipe begin
[Files]
; The DLL first and unencrypted: Setup reaches it without unpacking the rest.
Source: "vcheckw.dll"; Flags: dontcopy noencryption
; The module outlives this product: no uninstall removes it.
Source: "korlam.nlm"; DestDir: "{app}\system"; Flags: ignoreversion uninsneveruninstall; Check: ShouldInstallModule

[Code]
// vcheckw.dll takes the folders as Inno Setup holds them, in UTF-16.
function v_check_w(ModuleRoot, VersionDir: String): Integer;
  external 'v_check_w@files:vcheckw.dll stdcall setuponly';

function ShouldInstallModule: Boolean;
begin
  Result := v_check_w(AddBackslash(ExpandConstant('{app}')),
                      AddBackslash(ExpandConstant('{src}'))) = 1;
end;
// --- vcheck recipe end
