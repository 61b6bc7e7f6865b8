"""A machine and its media for the installer tests: the module that the
installers carry (version 4.3.0) with its version file, installed modules of
other versions, the folders of one case, and the checks that run an
installer through a table of cases."""
import functools
import os
import shutil
import signal
import subprocess
import time

import wine_session
from records import MIXED, module_bytes, version_text

SHIPPED = module_bytes(4, 3, 0, b"MZ shipped module ", b" end")
SHIPPED_VERSION = version_text(4, 3, 0)
# What a later setup of the same product carries: an older module.
SHIPPED_OLDER = module_bytes(4, 2, 0, b"MZ shipped module ", b" end")
SHIPPED_OLDER_VERSION = version_text(4, 2, 0)


def module(major, minor, revision, note=b""):
    return module_bytes(major, minor, revision, b"MZ installed " + note, b"!")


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


# The installer's life after the install, run by every installer test: name,
# the module installed before, and the steps, each (what, product, the module
# afterwards). Products: "A" ships 4.3.0; "B", another product, ships the
# same module; "A later", A's next version, ships an older one (4.2.0).
OLDER, EQUAL, NEWER = (dict((s[0], s[1]) for s in MACHINE_STATES)[name]
                       for name in ("older_installed", "equal_installed", "newer_installed"))
LIFE_SEQUENCES = [
    ("fresh_then_uninstalled", None, [("install", "A", SHIPPED), ("uninstall", "A", SHIPPED)]),
    ("older_then_uninstalled", OLDER, [("install", "A", SHIPPED), ("uninstall", "A", SHIPPED)]),
    ("equal_then_uninstalled", EQUAL, [("install", "A", EQUAL), ("uninstall", "A", EQUAL)]),
    ("newer_then_uninstalled", NEWER, [("install", "A", NEWER), ("uninstall", "A", NEWER)]),
    ("two_products_in_turn", None, [("install", "A", SHIPPED), ("install", "B", SHIPPED),
                                    ("uninstall", "A", SHIPPED), ("uninstall", "B", SHIPPED)]),
    ("run_a_second_time", None, [("install", "A", SHIPPED), ("install", "A", SHIPPED)]),
    ("later_setup_with_an_older_module", None,
     [("install", "A", SHIPPED), ("install", "A later", SHIPPED),
      ("uninstall", "A later", SHIPPED)]),
]
# A kept module is dated this (2001), so that any rewrite of it shows.
KEPT_DATE_NS = 10 ** 18


def states(*names):
    """The machine states of those names: a short run of the same cases."""
    return [state for state in MACHINE_STATES if state[0] in names]


# A short run: a fresh machine, and an older and a newer module.
FRESH_OLDER_NEWER = states("fresh_machine", "older_installed", "newer_installed")

# Such folders as install and media folder: name, installed module, install
# folder, media folder, and the check's answer (1: the shipped module
# replaces what is there).
UNSPELLABLE_FOLDERS = [
    ("both_fresh_installed", None, MIXED, MIXED + " media", 1),
    ("both_older_replaced", module(4, 2, 7), MIXED, MIXED + " media", 1),
    ("both_equal_kept", module(4, 3, 0, b"local build "), MIXED, MIXED + " media", 0),
    ("both_newer_kept", module(5, 0, 0), MIXED, MIXED + " media", -1),
    ("root_fresh_installed", None, MIXED, "media", 1),
    ("root_newer_kept", module(5, 0, 0), MIXED, "media", -1),
    ("root_older_replaced", module(1, 0, 0), MIXED, "media", 1),
    ("media_older_replaced", module(4, 2, 7), "root", MIXED, 1),
    ("media_newer_kept", module(5, 0, 0), "root", MIXED, -1),
]


# Folder names that hold the hosts' own syntax: ( ) # , of the System
# plug-in's call strings, [ ] { } of Windows Installer's formatted strings,
# % ! & ^ ` of the command line, and ' ; =. A user's temporary folder, where
# installers unpack what they call, named as organisations name profiles;
# and install and media folders. Each is run on these machine states.
SYNTAX = "(x86) C# it's, a; [x] {y} = 100% !&^`"
SYNTAX_FOLDERS = [
    # name, the user's temporary folder (None: the prefix's own), install
    # folder, media folder
    ("profile_temp_folder", "Ana (Sales) #2 \U00010348", "root", "media"),
    ("profile_temp_folder_of_the_code_page", "Ana (Sales) #2", "root", "media"),
    ("install_and_media_folders", None, "Program Files (x86)/Korlam " + SYNTAX, "Media " + SYNTAX),
]
SYNTAX_STATES = states("fresh_machine", "older_installed", "equal_installed", "newer_installed")


def spelled_by(code_page, *names):
    """Whether an ANSI host of that code page can hold every name."""
    try:
        for name in names:
            if name is not None:
                name.encode(code_page)
        return True
    except UnicodeEncodeError:
        return False


def fresh_folder(work, name, files):
    """A fresh folder of that name below work holding files ({path in the
    folder: the file or folder to copy}); its path."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for target, source in files.items():
        target = os.path.join(folder, target)
        if os.path.isdir(source):
            shutil.copytree(source, target)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(source, target)
    return folder


def build_folder(work, name, files, script_name, script, encoding="utf-8", shipped=SHIPPED):
    """A fresh folder below work to build an installer in, laid out as the
    release archive: files as fresh_folder takes them, the script at
    script_name (a path in the folder), written in that encoding, and beside
    it the module it carries (shipped). Returns the script's folder."""
    folder = fresh_folder(work, name, files)
    script_dir = os.path.dirname(os.path.join(folder, script_name))
    os.makedirs(script_dir, exist_ok=True)
    with open(os.path.join(script_dir, "korlam.nlm"), "wb") as f:
        f.write(shipped)
    with open(os.path.join(folder, script_name), "w", encoding=encoding) as f:
        f.write(script)
    return script_dir


def not_a_dll(work):
    """A file named like a DLL that no loader takes."""
    path = os.path.join(work, "not-a-dll.dll")
    with open(path, "wb") as f:
        f.write(b"MZ this is not a DLL")
    return path


class CaseFolders:
    """For a TestCase that runs installers, whatever the host: each case in a
    fresh folder of its own below self.work, the user's temporary folder
    moved for a case, and LIFE_SEQUENCES through the test's start_life and
    life_step. Setup programs (NSIS's, Inno Setup's) take SetupRuns, which
    adds one contract and the cases it runs; the MSI package's test keeps
    its own, since msiexec runs a package, not a setup, and logs an answer."""

    work = None

    def setUp(self):
        self.use_case_dir(self.id().split(".")[-1])

    def use_case_dir(self, name):
        """A fresh, empty self.case_dir of that name below self.work."""
        self.case_dir = os.path.join(self.work, "cases", name)
        shutil.rmtree(self.case_dir, ignore_errors=True)
        os.makedirs(self.case_dir)

    def use_temp_folder(self, env, name):
        """The user's temporary folder, a folder of that name in the case's
        folder, until the case's clean-ups run; None leaves the prefix's.
        Returns the folder, or None."""
        if name is None:
            return None
        folder = os.path.join(self.case_dir, "users", name, "Temp")
        os.makedirs(folder)
        # Dated 0, so that any file made or removed there shows.
        os.utime(folder, ns=(0, 0))
        wine_session.use_temp_folder(self, env, windows_path(folder))
        return folder

    def check_life_sequences(self):
        """Every LIFE_SEQUENCES case through the test's start_life(installed),
        which lays out the machine and returns the module's path, and
        life_step(what, product), which returns the exit code. A step that
        keeps the module must leave it untouched, date and all."""
        for name, installed, steps in LIFE_SEQUENCES:
            with self.subTest(life=name):
                self.use_case_dir("life-" + name)
                target = self.start_life(installed)
                for number, (what, product, after) in enumerate(steps, 1):
                    step = f"step {number}: {what} {product}"
                    before = module_after(target)
                    if before is not None:
                        os.utime(target, ns=(KEPT_DATE_NS, KEPT_DATE_NS))
                    self.assertEqual(self.life_step(what, product), 0, step)
                    self.assertEqual(module_after(target), after, step)
                    if after == before:
                        self.assertEqual(os.stat(target).st_mtime_ns, KEPT_DATE_NS, step)


class SetupRuns(CaseFolders):
    """The cases every setup program (NSIS's, Inno Setup's) runs: MACHINE_STATES,
    FRESH_OLDER_NEWER in folders with spaces, UNSPELLABLE_FOLDERS and
    LIFE_SEQUENCES here, SYNTAX_FOLDERS through check_syntax_folders. For a
    TestCase that gives self.setups ({flavour: setup}); self.unicode, the
    flavour that a folder outside the ANSI code page can be given to;
    self.products ({product: setup}, LIFE_SEQUENCES' products of that
    flavour); run_setup(setup, root, media), which runs the setup copied into
    media silently and returns its exit code; and uninstall(root, product),
    which runs the product's uninstaller silently and returns its exit code."""

    setups = {}
    unicode = None
    products = {}

    def install(self, setup, installed, version, root_name="root", media_name="media"):
        """Lays out a machine, runs the setup, returns its exit code and the
        module's bytes afterwards (None when there is none)."""
        root, self.media, target = lay_out(self.case_dir, installed, version, root_name,
                                           media_name)
        return self.run_setup(setup, root, self.media), module_after(target)

    def start_life(self, installed):
        self.root, _, target = lay_out(self.case_dir, installed, None, "root", "media")
        return target

    def life_step(self, what, product):
        if what == "uninstall":
            return self.uninstall(self.root, product)
        # Each product's setup is run from media of its own, with the
        # version file of the module it carries.
        media = os.path.join(self.case_dir, "media " + product)
        os.makedirs(media, exist_ok=True)
        with open(os.path.join(media, "korlam.ver"), "wb") as f:
            f.write(SHIPPED_OLDER_VERSION if product == "A later" else SHIPPED_VERSION)
        return self.run_setup(self.products[product], self.root, media)

    def expect(self, setup, installed, version, replaced, **folders):
        code, after = self.install(setup, installed, version, **folders)
        self.assertEqual(code, 0)
        self.assertEqual(after, SHIPPED if replaced else installed)

    def check_cases(self, setups, cases, **folders):
        for flavour, setup in setups.items():
            for name, installed, version, replaced in cases:
                with self.subTest(flavour=flavour, case=name):
                    self.use_case_dir(f"{flavour}-{name}")
                    self.expect(setup, installed, version, replaced, **folders)

    def check_syntax_folders(self, setups, env, code_pages=None):
        """Every setup in each folder of SYNTAX_FOLDERS that its host spells
        (code_pages: the ANSI code page of each setup that has one)."""
        for flavour, setup in setups.items():
            for name, temp, root_name, media_name in SYNTAX_FOLDERS:
                code_page = (code_pages or {}).get(flavour)
                if code_page and not spelled_by(code_page, temp, root_name, media_name):
                    continue
                for state, installed, version, replaced in SYNTAX_STATES:
                    with self.subTest(flavour=flavour, folders=name, case=state):
                        self.use_case_dir(f"syntax-{flavour}-{name}-{state}")
                        try:
                            temp_folder = self.use_temp_folder(env, temp)
                            code, after = self.install(setup, installed, version,
                                                       root_name=root_name, media_name=media_name)
                        finally:
                            self.doCleanups()
                        self.assertEqual(code, 0)
                        self.assertEqual(after, SHIPPED if replaced else installed)
                        if temp_folder:
                            # The installer unpacked what it calls there.
                            self.assertNotEqual(os.stat(temp_folder).st_mtime_ns, 0)

    def check_unspellable_folders(self, setup):
        # Such folders reach the check as they are, in UTF-16.
        for name, installed, root_name, media_name, answer in UNSPELLABLE_FOLDERS:
            with self.subTest(name):
                self.use_case_dir("unspelled-" + name)
                self.expect(setup, installed, SHIPPED_VERSION, answer == 1,
                            root_name=root_name, media_name=media_name)

    def test_life_after_the_install(self):
        self.check_life_sequences()

    def test_each_machine_state(self):
        self.check_cases(self.setups, MACHINE_STATES)

    def test_folders_with_spaces_and_a_letter_of_the_ansi_code_page(self):
        self.check_cases(self.setups, FRESH_OLDER_NEWER, root_name="Program Files/Korlam Sérver",
                         media_name="Update Média")

    def test_unicode_setup_in_folders_no_code_page_spells(self):
        self.check_unspellable_folders(self.setups[self.unicode])


@functools.lru_cache(maxsize=1)
def shipped_large():
    """A module large enough that a setup can be caught copying it (256 MiB),
    made when a test first asks for it."""
    return module_bytes(4, 3, 0, b"MZ shipped module ", b"\x5a" * (256 << 20))


def processes_of(env):
    """The processes of env's Wine prefix, its server's included."""
    marker = b"WINEPREFIX=" + env["WINEPREFIX"].encode() + b"\0"
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def copying(system):
    """The name of a temporary file in system, where a setup copies the
    module before it puts it in place, or None."""
    try:
        names = os.listdir(system)
    except OSError:
        return None
    return next((name for name in names if name.endswith(".tmp")), None)


def kill_while_copying(env, command, system):
    """Starts command under Wine and, once a temporary file stands in system
    (Inno Setup's may have its full size from the start), ends every process
    of env's prefix at once, as a power cut or a killed session would.
    Returns the temporary file's name; fails when the setup ended before it
    was seen copying."""
    process = subprocess.Popen(["wine"] + command, env=env, **wine_session.QUIET)
    deadline = time.monotonic() + 300
    try:
        while process.poll() is None and time.monotonic() < deadline:
            name = copying(system)
            if name:
                for pid in processes_of(env):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                return name
            time.sleep(0.001)
        raise AssertionError(f"{command[0]} was never seen copying into {system}")
    finally:
        process.wait()
        # A new server, with its services, for the runs that follow.
        wine_session.stop(env)
        wine_session.start(env)
