@echo off
rem deploy.cmd: the korlam module from one media folder onto each server
rem given, with vcheck.exe --install, which puts it in place only where it
rem is newer, whole or not at all; then what each server got.
rem
rem   deploy.cmd MEDIA_FOLDER MODULE_ROOT...
rem   deploy.cmd D:\ S:\ T:\ \\SERVER2\SYS\
rem
rem MEDIA_FOLDER holds korlam.nlm and korlam.ver. A folder may be given with
rem its final backslash or without, quoted where it holds spaces; the
rem script hands each to vcheck.exe with the doubled final backslash that
rem a quoted folder needs ("S:\" alone would read as S:"). VCHECK names
rem vcheck.exe, by default the archive's x86 one.
rem Exit status: 0 when no server failed, 1 when one did (vcheck.exe not
rem found, or ending with a status it never gives, counts as a failure), 2 a
rem usage error.
setlocal EnableExtensions DisableDelayedExpansion
if "%~2"=="" goto usage
if not defined VCHECK set "VCHECK=%~dp0..\x86\vcheck.exe"
set "MEDIA=%~1"
:media
if "%MEDIA:~-1%"=="\" set "MEDIA=%MEDIA:~0,-1%" & goto media
set FAILED=0

:next
shift
if "%~1"=="" goto done
set "ROOT=%~1"
:root
if "%ROOT:~-1%"=="\" set "ROOT=%ROOT:~0,-1%" & goto root
rem A doubled backslash before the closing quote stands for one.
"%VCHECK%" --install -q "%MEDIA%\korlam.nlm" "%ROOT%\\" "%MEDIA%\\"
set STATUS=%ERRORLEVEL%
if "%STATUS%"=="10" goto installed
if "%STATUS%"=="0" goto equal
if "%STATUS%"=="11" goto newer
if "%STATUS%"=="13" goto failed
if "%STATUS%"=="2" goto usage_error
rem Any other status, cmd's 9009 for a program not found included, is no answer.
echo "%ROOT%\": FAILED, "%VCHECK%" did not run or gave status %STATUS%
set FAILED=1
goto next
:installed
echo "%ROOT%\": installed
goto next
:equal
echo "%ROOT%\": kept, equal
goto next
:newer
echo "%ROOT%\": kept, newer
goto next
:failed
echo "%ROOT%\": FAILED, its module as it was
set FAILED=1
goto next
:usage_error
echo "%ROOT%\": usage error
set FAILED=1
goto next

:done
exit /b %FAILED%

:usage
echo usage: deploy.cmd MEDIA_FOLDER MODULE_ROOT... 1>&2
exit /b 2
