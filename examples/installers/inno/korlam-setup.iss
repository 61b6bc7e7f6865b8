; A minimal installer for the korlam server module that replaces the module
; only when vcheck.dll says so. Compile it with Inno Setup 6 from a folder
; that holds this script, vcheck.dll (the 32-bit one) and korlam.nlm; ship
; the setup with korlam.ver beside it.
;
;   ISCC korlam-setup.iss
;   korlam-setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /DIR=C:\Korlam

[Setup]
AppName=Korlam server module
AppVersion=4.3.0
DefaultDirName={autopf}\Korlam
DisableProgramGroupPage=yes
Uninstallable=no
OutputDir=.
OutputBaseFilename=korlam-setup

; --- vcheck recipe begin
[Files]
Source: "vcheck.dll"; Flags: dontcopy
Source: "korlam.nlm"; DestDir: "{app}\system"; Flags: ignoreversion; Check: ShouldInstallModule

[Code]
function v_check(ModuleRoot, VersionDir: AnsiString): Integer;
  external 'v_check@files:vcheck.dll stdcall setuponly';

// vcheck.dll takes ANSI strings: a folder goes to it as the ANSI code page
// spells it, or else by its short (8.3) name; '' where neither does.
function VCheckAnsiFolder(const Folder: String): AnsiString;
var
  ShortName: String;
begin
  Result := Folder;
  if String(Result) = Folder then
    Exit;
  ShortName := GetShortName(Folder);
  Result := ShortName;
  if String(Result) <> ShortName then
    Result := '';
end;

// Without a name for the folder of korlam.ver, no check can be made: stop.
<event('InitializeSetup')>
function VCheckMediaFolderNamed: Boolean;
begin
  Result := VCheckAnsiFolder(ExpandConstant('{src}')) <> '';
  if not Result then
    SuppressibleMsgBox('The folder of korlam.ver has no name vcheck.dll can read: ' +
      'the module cannot be checked.', mbCriticalError, MB_OK, IDOK);
end;

function ShouldInstallModule: Boolean;
var
  Root: AnsiString;
begin
  Root := VCheckAnsiFolder(ExpandConstant('{app}'));
  // A module in an install folder without such a name cannot be read: keep it.
  if Root = '' then
    Result := not FileExists(ExpandConstant('{app}\system\korlam.nlm'))
  else
    Result := v_check(AddBackslash(Root),
                      AddBackslash(VCheckAnsiFolder(ExpandConstant('{src}')))) = 1;
end;
// --- vcheck recipe end
