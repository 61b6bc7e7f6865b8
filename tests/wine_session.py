"""One Wine server for a test run. Wine's services start with the first
program and hold its output pipes open for as long as they run, so a caller
that reads a program's output would wait for them: a server that persists,
with services started with no pipes at all, lets every run end at once."""
import subprocess


def start(env=None):
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=env, check=False)
    subprocess.run(["wineserver", "-p"], **quiet)
    subprocess.run(["wineboot"], **quiet)


def restart(env=None):
    """A new server and services, for settings that Wine reads as it starts
    (the desktop's graphics driver is read once, by the first program that
    makes a window)."""
    subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, check=False)
    start(env)
