"""A machine and its media for the installer tests: the module that the
installers carry (version 4.3.0) with its version file, installed modules of
other versions, and the folders of one case."""
import os
import struct

MARKER = b"VeRsIoN#"
SHIPPED = b"MZ shipped module " + MARKER + struct.pack("<iii", 4, 3, 0) + b" end"
SHIPPED_VERSION = b"Korlam update\r\n" + MARKER + b" major::4 minor::3 revision::0\r\n"


def module(major, minor, revision, note=b""):
    return b"MZ installed " + note + MARKER + struct.pack("<iii", major, minor, revision) + b"!"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def lay_out(case_dir, installed, version, root_name, media_name):
    """The install folder and the media folder below case_dir, with the
    version file and the installed module where they are given (no module:
    no system folder either). Returns root, media and the module's path."""
    root = os.path.join(case_dir, root_name)
    media = os.path.join(case_dir, media_name)
    os.makedirs(media)
    if version is not None:
        with open(os.path.join(media, "korlam.ver"), "wb") as f:
            f.write(version)
    target = os.path.join(root, "system", "korlam.nlm")
    if installed is not None:
        os.makedirs(os.path.dirname(target))
        with open(target, "wb") as f:
            f.write(installed)
    return root, media, target


def module_after(target):
    """The module's bytes, or None where there is none."""
    if not os.path.exists(target):
        return None
    with open(target, "rb") as f:
        return f.read()


# The states of a machine that an installer meets, run by every installer
# test: name, installed module (None: no system folder either), version
# file (None: none), and whether the shipped module replaces what is there.
MACHINE_STATES = [
    ("fresh_machine", None, SHIPPED_VERSION, True),
    ("older_installed", module(4, 2, 7), SHIPPED_VERSION, True),
    ("equal_installed", module(4, 3, 0, b"local build "), SHIPPED_VERSION, False),
    ("newer_installed", module(4, 10, 0), SHIPPED_VERSION, False),
    ("version_file_missing", module(4, 2, 7), None, False),
    ("version_file_without_record", module(4, 2, 7), b"major::9 minor::9", False),
    ("module_without_record", b"MZ an installed module with no record", SHIPPED_VERSION, True),
]



def states(*names):
    """The machine states of those names: a short run of the same cases."""
    return [state for state in MACHINE_STATES if state[0] in names]


# A short run: a fresh machine, and an older and a newer module.
FRESH_OLDER_NEWER = states("fresh_machine", "older_installed", "newer_installed")

# A folder name that no ANSI code page of Western Europe spells.
CYRILLIC = "\u0421\u0435\u0440\u0432\u0435\u0440 Korlam"

# Such folders as install and media folder: name, installed module, install
# folder, media folder, replaced. An install folder that does not exist yet
# has no short name either.
UNSPELLABLE_FOLDERS = [
    ("root_newer_kept", module(5, 0, 0), CYRILLIC, "media", False),
    ("root_older_replaced", module(1, 0, 0), CYRILLIC, "media", True),
    ("root_fresh_installed", None, CYRILLIC, "media", True),
    ("media_older_replaced", module(4, 2, 7), "root", CYRILLIC, True),
    ("media_newer_kept", module(5, 0, 0), "root", CYRILLIC, False),
    ("both_older_replaced", module(4, 2, 7), CYRILLIC, CYRILLIC + " media", True),
]
