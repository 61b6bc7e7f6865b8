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
; Before anything is installed, the kit's PrepareToInstall (an event
; attribute, beside any of the script's own) extracts that entry's
; korlam.nlm to {tmp} and asks vcheckw.dll's v_install_check_w about it,
; {app} and {src}, where korlam.ver ships beside the setup. Setup stops
; (exit code 7) with the DLL's words, and leaves the module as it is, on
; broken media (no korlam.ver, or one without a record), on a mismatched
; pair (a korlam.nlm of another version than korlam.ver names), and on a
; module that stands but cannot be read (a backup tool or a scanner holding
; it without sharing past the DLL's wait of about 2 seconds). An equal
; module is held to the shipped one: a torn copy (its first bytes, alone or
; then zeros) is replaced, a rebuild under the same version is kept.
; VCheckShouldInstallModule is true only when the answer is 1 (install),
; asked again at the entry: a module held open only since then is kept,
; with the DLL's words. Each answer is logged as "vcheck: " and its words.
; uninsneveruninstall keeps the module when the product is uninstalled:
; another product may rely on the module it found equal or newer and kept.
; Setup stops when vcheckw.dll cannot be loaded. 32-bit setups only: a
; 64-bit setup (Inno Setup 7's) cannot load the 32-bit DLL.
; A module root is often a server volume's root (/DIR=S:\ or \\SERVER\SYS\),
; and Setup refuses a drive's root ("You must enter a full path with drive
; letter", exit code 1) unless AllowRootDirectory is yes. The kit sets it
; yes unless the script's [Setup] gives it before the include (that value
; stands); the script's own after the include stops the compile ("already
; specified"), never a setup.
; What follows the include is in [Code] until a section header.
#if SetupSetting("AllowRootDirectory") == ""
[Setup]
AllowRootDirectory=yes
#endif
[Files]
Source: "{#ExtractFileDir(__PATHFILENAME__)}\x86\vcheckw.dll"; Flags: dontcopy noencryption

[Code]
const
  // v_install_check_w's answer that the setup must stop.
  VCheckStop = 2;
  // Room for the DLL's longest words, in UTF-16 units with the NUL.
  VCheckWordsCapacity = 8192;

// vcheckw.dll takes the paths as Inno Setup holds them, in UTF-16, and
// writes its words into Words, which the caller sizes.
function VCheckV_install_check_w(ModuleFile, ModuleRoot, VersionDir, Words: String;
  Capacity: Integer): Integer;
  external 'v_install_check_w@files:vcheckw.dll stdcall setuponly';

var
  // The last answer and its words, for the module entry's Check;
  // PrepareToInstall gives the first.
  VCheckAnswer: Integer;
  VCheckWords: String;

// Asks about the module extracted to {tmp} against {app} and {src}. Setup
// may call a Check several times: words are logged when they are new.
procedure VCheckAsk;
var
  Words: String;
  Ending: Integer;
begin
  SetLength(Words, VCheckWordsCapacity);
  VCheckAnswer := VCheckV_install_check_w(ExpandConstant('{tmp}\korlam.nlm'),
                                          AddBackslash(ExpandConstant('{app}')),
                                          AddBackslash(ExpandConstant('{src}')), Words,
                                          VCheckWordsCapacity);
  Ending := Pos(#0, Words);
  if Ending > 0 then
    SetLength(Words, Ending - 1);
  if Words <> VCheckWords then
    Log('vcheck: ' + Words);
  VCheckWords := Words;
end;

// A Check function cannot stop Setup (an exception there only skips the
// entry), so the stop comes here, before anything is installed.
<event('PrepareToInstall')>
function VCheckPrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := '';
  // The module's own [Files] entry, found by its name; it is still
  // installed as its Check says.
  try
    ExtractTemporaryFile('korlam.nlm');
  except
    VCheckAnswer := VCheckStop;
    Result := 'error: cannot extract the module file korlam.nlm: ' + GetExceptionMessage +
              '; the installed module is as it was';
    Log('vcheck: ' + Result);
    Exit;
  end;
  VCheckAsk;
  if VCheckAnswer = VCheckStop then
    Result := VCheckWords;
end;

// True only when the check answers 1 (install) as Setup prepared and again
// now: a module held open since is kept, as is one another setup put in
// place meanwhile.
function VCheckShouldInstallModule: Boolean;
begin
  if VCheckAnswer = 1 then begin
    VCheckAsk;
    if VCheckAnswer = VCheckStop then
      SuppressibleMsgBox(VCheckWords, mbError, MB_OK, IDOK);
  end;
  Result := VCheckAnswer = 1;
end;
#endif
