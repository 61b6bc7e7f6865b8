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
; (install). A module that stands but cannot be opened (a backup tool or a
; scanner holding it without sharing) is never taken for a missing one:
; before anything is installed the kit's PrepareToInstall (an event
; attribute, beside any of the script's own) waits about 2 seconds for it to
; open, and otherwise stops Setup (exit code 7) with words naming the
; module, which it leaves as it is; one held only later is kept, with the
; same words. uninsneveruninstall keeps the module when the product is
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

// True when something stands at the module's name that the check cannot
// open: asked with a folder that holds no version file, the check answers 1
// only when it could not open the module (-1 once it could).
function VCheckModuleStandsUnread(ModuleRoot: String): Boolean;
var
  Module: String;
begin
  Module := ModuleRoot + 'system\korlam.nlm';
  Result := (FileExists(Module) or DirExists(Module)) and
            (VCheckV_check_w(ModuleRoot,
                             ExpandConstant('{tmp}') + '\vcheck-no-version-file\') = 1);
end;

// False when the module stands and still cannot be opened after about 2
// seconds: a backup tool or a scanner holds a file only for a moment.
function VCheckModuleWaitedFor(ModuleRoot: String): Boolean;
var
  Waits: Integer;
begin
  Result := True;
  for Waits := 1 to 40 do begin
    if not VCheckModuleStandsUnread(ModuleRoot) then
      Exit;
    if Waits = 1 then
      Log('vcheck: ' + ModuleRoot + 'system\korlam.nlm' +
          ' stands but cannot be opened; waiting for it');
    Sleep(50);
  end;
  Result := not VCheckModuleStandsUnread(ModuleRoot);
end;

function VCheckUnreadWords(ModuleRoot: String): String;
begin
  Result := 'a module stands at ' + ModuleRoot + 'system\korlam.nlm' +
            ', but it cannot be read, so it is never taken for a missing one';
end;

// A Check function cannot stop Setup (an exception there only skips the
// entry), so the wait and the stop come here, before anything is installed.
<event('PrepareToInstall')>
function VCheckPrepareToInstall(var NeedsRestart: Boolean): String;
var
  ModuleRoot: String;
begin
  Result := '';
  ModuleRoot := AddBackslash(ExpandConstant('{app}'));
  if not VCheckModuleWaitedFor(ModuleRoot) then
    Result := VCheckUnreadWords(ModuleRoot);
end;

function VCheckShouldInstallModule: Boolean;
var
  ModuleRoot: String;
begin
  ModuleRoot := AddBackslash(ExpandConstant('{app}'));
  // The check folds a module it cannot open into 1, which would put an older
  // module over a newer one held since Setup prepared: such a one is kept.
  if VCheckModuleWaitedFor(ModuleRoot) then begin
    Result := VCheckV_check_w(ModuleRoot, AddBackslash(ExpandConstant('{src}'))) = 1;
    // A 1 counts only while the module still opens: a hold begun after the
    // wait would have given it.
    if not Result or not VCheckModuleStandsUnread(ModuleRoot) then
      Exit;
  end;
  Result := False;
  SuppressibleMsgBox(VCheckUnreadWords(ModuleRoot), mbError, MB_OK, IDOK);
end;
#endif
