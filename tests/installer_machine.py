"""A machine and its media for the installer tests: the module that the
installers carry (version 4.3.0) with its version file, installed modules of
other versions, the folders of one case, and the checks that run an
installer through a table of cases."""
import os
import shutil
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

# A folder name that no code page spells: Cyrillic, Greek and Han, and
# Gothic, outside the BMP.
MIXED = "\u0421\u0435\u0440\u0432\u0435\u0440 \u03ba\u03bf\u03c1 \u670d\u52a1 \U00010348"

# Such folders as install and media folder: name, installed module, install
# folder, media folder, replaced.
UNSPELLABLE_FOLDERS = [
    ("both_fresh_installed", None, MIXED, MIXED + " media", True),
    ("both_older_replaced", module(4, 2, 7), MIXED, MIXED + " media", True),
    ("both_equal_kept", module(4, 3, 0, b"local build "), MIXED, MIXED + " media", False),
    ("both_newer_kept", module(5, 0, 0), MIXED, MIXED + " media", False),
    ("root_newer_kept", module(5, 0, 0), MIXED, "media", False),
    ("root_older_replaced", module(1, 0, 0), MIXED, "media", True),
    ("media_older_replaced", module(4, 2, 7), "root", MIXED, True),
    ("media_newer_kept", module(5, 0, 0), "root", MIXED, False),
]


def build_folder(work, name, dll, dll_name):
    """A fresh folder below work to build an installer in, holding the DLL
    it calls, at dll_name (such as x86/vcheckw.dll), and the module it
    carries."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.dirname(os.path.join(folder, dll_name)), exist_ok=True)
    shutil.copy(dll, os.path.join(folder, dll_name))
    with open(os.path.join(folder, "korlam.nlm"), "wb") as f:
        f.write(SHIPPED)
    return folder


def not_a_dll(work):
    """A file named like a DLL that no loader takes."""
    path = os.path.join(work, "not-a-dll.dll")
    with open(path, "wb") as f:
        f.write(b"MZ this is not a DLL")
    return path


class InstallerRuns:
    """For a TestCase that runs installers: each case in a fresh folder of
    its own below self.work. The test gives install(setup, installed,
    version, root_name, media_name), which returns the exit code and the
    module's bytes afterwards."""

    work = None

    def setUp(self):
        self.case_dir = os.path.join(self.work, "cases", self.id().split(".")[-1])
        shutil.rmtree(self.case_dir, ignore_errors=True)
        os.makedirs(self.case_dir)

    def expect(self, setup, installed, version, replaced, **folders):
        self.setUp()
        code, after = self.install(setup, installed, version, **folders)
        self.assertEqual(code, 0)
        self.assertEqual(after, SHIPPED if replaced else installed)

    def check_cases(self, setups, cases, **folders):
        for flavour, setup in setups.items():
            for name, installed, version, replaced in cases:
                with self.subTest(flavour=flavour, case=name):
                    self.expect(setup, installed, version, replaced, **folders)

    def check_unspellable_folders(self, setup):
        # Such folders go to vcheckw.dll as they are.
        for name, installed, root_name, media_name, replaced in UNSPELLABLE_FOLDERS:
            with self.subTest(name):
                self.expect(setup, installed, SHIPPED_VERSION, replaced,
                            root_name=root_name, media_name=media_name)
