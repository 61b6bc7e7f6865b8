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
import time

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


def run(env, command):
    """A Windows program under Wine, silently; its exit code."""
    return subprocess.run(["wine"] + command, env=env, timeout=120, **QUIET).returncode


def registry_value(env, key, name):
    """(type, data) of a registry value, or None where there is none."""
    out = subprocess.run(["wine", "reg", "query", key, "/v", name], env=env, capture_output=True,
                         stdin=subprocess.DEVNULL, check=False).stdout.decode("utf-8", "replace")
    for line in out.splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) >= 2 and fields[0] == name:
            return fields[1], fields[2] if len(fields) > 2 else ""
    return None


def set_registry_value(env, key, name, value):
    """Sets (type, data), or deletes the value for None; Wine's reg, which
    now and then fails, is tried again."""
    command = (["wine", "reg", "delete", key, "/v", name, "/f"] if value is None else
               ["wine", "reg", "add", key, "/v", name, "/t", value[0], "/d", value[1], "/f"])
    for _ in range(2):
        if subprocess.run(command, env=env, **QUIET).returncode == 0:
            return
        time.sleep(1)
    subprocess.run(command, env=env, check=True, **QUIET)


def use_temp_folder(test, env, folder):
    """The user's temporary folder (TEMP and TMP in HKCU\\Environment, which
    Wine reads for each program started from outside it) set to folder, a
    Windows path, until the test ends, pass or fail."""
    key = "HKCU\\Environment"
    for name in ("TEMP", "TMP"):
        test.addCleanup(set_registry_value, env, key, name, registry_value(env, key, name))
        set_registry_value(env, key, name, ("REG_SZ", folder))


# A server's volume as Wine maps it in a prefix's dosdevices: the device's
# link, and the root as Windows names it.
SERVER_VOLUMES = {"drive_root": ("s:", "S:\\"),
                  "share": ("unc/SERVER/SYS", "\\\\SERVER\\SYS\\")}
# Those, and the media's drive and a second server's share, which the
# program's guide names.
VOLUMES = dict(SERVER_VOLUMES, media_drive=("d:", "D:\\"),
               second_share=("unc/SERVER2/SYS", "\\\\SERVER2\\SYS\\"))


def map_volume(test, env, volume, folder):
    """folder mapped as that volume of VOLUMES until the test's clean-ups
    run, which put back a link the prefix had there; the volume's root as
    Windows names it."""
    device, root = VOLUMES[volume]
    # A volume's root stands, on a fresh server too.
    os.makedirs(folder, exist_ok=True)
    prefix = env.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    link = os.path.join(prefix, "dosdevices", device)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.islink(link):
        test.addCleanup(os.symlink, os.readlink(link), link)
        os.remove(link)
    os.symlink(folder, link)
    test.addCleanup(os.remove, link)
    return root
