"""One Wine server for a test run. Wine's services start with the first
program and hold its output pipes open for as long as they run, so a caller
that reads a program's output would wait for them: a server that persists,
with services started with no pipes at all, lets every run end at once.

Installer tests run in a copy of the prefix of their own, so that what an
installer leaves behind (installed products, folders, registry values) never
reaches another run, whether the run passes or fails."""
import atexit
import os
import shutil
import subprocess

# Wine quiet, and arguments read as UTF-8 (C.UTF-8 needs no generated locale).
ENV = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8")
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start(env=ENV):
    subprocess.run(["wineserver", "-p"], env=env, check=False, **QUIET)
    subprocess.run(["wineboot"], env=env, check=False, **QUIET)


def stop(env=ENV):
    subprocess.run(["wineserver", "-k"], env=env, check=False, **QUIET)


def restart(env=ENV):
    """A new server and services, for settings that Wine reads as it starts
    (the desktop's graphics driver is read once, by the first program that
    makes a window)."""
    stop(env)
    start(env)


def private_prefix(work, env=ENV):
    """The environment of a fresh copy of env's prefix below work, with its
    own server, stopped and removed when the test program exits. A copy that
    a killed run left behind is replaced."""
    base = env.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    copy = os.path.join(work, "wine-prefix")
    private = dict(env, WINEPREFIX=copy)
    if os.path.isdir(copy):
        stop(private)
        shutil.rmtree(copy)
    os.makedirs(work, exist_ok=True)
    subprocess.run(["cp", "-a", base, copy], check=True)
    atexit.register(shutil.rmtree, copy, ignore_errors=True)
    atexit.register(stop, private)
    start(private)
    return private
