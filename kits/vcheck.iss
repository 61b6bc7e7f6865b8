#ifndef VCheckIssIncluded
#define VCheckIssIncluded
; vcheck.iss: the korlam module check for Inno Setup 6 scripts. It lies at
; the root of the unpacked release archive and takes x86\vcheckw.dll from
; there, wherever the script is. Include it by its path, before any other
; [Files] entry (so that Setup reaches the DLL without unpacking the rest),
; once or more, and give the module's [Files] entry its check:
;
;   #include "vcheck.iss"
;   [Files]
;   Source: "korlam.nlm"; DestDir: "{app}\system"; Flags: ignoreversion uninsneveruninstall; Check: VCheckShouldInstallModule
;
; VCheckShouldInstallModule asks the check about {app} and {src}, where
; korlam.ver ships beside the setup, and is true only when the answer is 1
; (install). uninsneveruninstall keeps the module when the product is
; uninstalled: another product may rely on the module it found equal or
; newer and kept. Setup stops when vcheckw.dll cannot be loaded. 32-bit
; setups only: a 64-bit setup (Inno Setup 7's) cannot load the 32-bit DLL.
; What follows the include is in [Code] until a section header.
[Files]
Source: "{#ExtractFileDir(__PATHFILENAME__)}\x86\vcheckw.dll"; Flags: dontcopy noencryption

[Code]
// vcheckw.dll takes the folders as Inno Setup holds them, in UTF-16.
function VCheckV_check_w(ModuleRoot, VersionDir: String): Integer;
  external 'v_check_w@files:vcheckw.dll stdcall setuponly';

function VCheckShouldInstallModule: Boolean;
begin
  Result := VCheckV_check_w(AddBackslash(ExpandConstant('{app}')),
                            AddBackslash(ExpandConstant('{src}'))) = 1;
end;
#endif
