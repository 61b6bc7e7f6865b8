"""A small volume mounted on the server's system folder, so that a copy into
it fails part-way, deterministically: about 200 KiB left for a module of
about 1 MiB. Mounting needs root, which CI has; where it is refused, the
test is skipped with the reason."""
import contextlib
import os
import subprocess
import unittest

from records import module_bytes

# The module a product ships, about 1 MiB, and an older one of 200 KiB.
SHIPPED_BIG = module_bytes(4, 3, 0, b"MZ shipped module ", b"\x5a" * (1 << 20))
OLDER_200K = module_bytes(4, 2, 7, b"MZ installed module ", b"\x33" * (200 << 10))
# Room for the older module, the new one beside it and some; what is left free.
VOLUME_SIZE = 4 << 20
ROOM_LEFT = 200 << 10
FILLER = "filler.bin"


@contextlib.contextmanager
def mounted(folder, size=VOLUME_SIZE):
    """A fresh tmpfs of size bytes on folder, for the with block."""
    os.makedirs(folder, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "vcheck-small", folder],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise unittest.SkipTest(f"a small volume cannot be mounted here "
                                f"({done.stderr.strip()}): mounting needs root")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", folder], check=False)


def fill(folder, leave=ROOM_LEFT):
    """A file in folder that leaves about leave bytes free; its path."""
    info = os.statvfs(folder)
    free = info.f_bavail * info.f_frsize
    path = os.path.join(folder, FILLER)
    with open(path, "wb") as f:
        f.write(b"\0" * max(free - leave, 0))
    return path


def lay_out_full_system(system, installed):
    """The mounted system folder holding the installed module (None: none)
    and a filler that leaves too little room for SHIPPED_BIG; the filler's
    path, to remove when room is made."""
    if installed is not None:
        with open(os.path.join(system, "korlam.nlm"), "wb") as f:
            f.write(installed)
    return fill(system)


def names_in(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def module_in(system):
    path = os.path.join(system, "korlam.nlm")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


# A server that the copy fails on: name and installed module.
FULL_SERVERS = [("older_server", OLDER_200K), ("fresh_server", None)]


def check_copy_that_fails_then_succeeds(test, system, run, failed, succeeded):
    """For each FULL_SERVERS state, with system as a small volume: run()
    (which installs SHIPPED_BIG, and returns its exit code and any words) must
    give failed, leave the module as it was and no temporary file; once room
    is made, run() must give succeeded and the whole new module. failed is
    an exit code, or (code, words that must be in the words)."""
    code_failed, words_failed = failed if isinstance(failed, tuple) else (failed, None)
    for name, installed in FULL_SERVERS:
        with test.subTest(server=name), mounted(system):
            filler = lay_out_full_system(system, installed)
            kept = ["korlam.nlm"] if installed is not None else []
            code, words = run()
            after = module_in(system)
            test.assertTrue(after == installed, f"the module is {len(after or b'')} bytes "
                            f"of {len(installed or b'')} after the failure: {words}")
            test.assertEqual(names_in(system), sorted(kept + [FILLER]))
            test.assertEqual(code, code_failed, words)
            if words_failed:
                test.assertIn(words_failed, words)
            os.remove(filler)
            code, words = run()
            test.assertEqual(code, succeeded, words)
            test.assertEqual(module_in(system), SHIPPED_BIG)
            test.assertEqual(names_in(system), ["korlam.nlm"])
