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
