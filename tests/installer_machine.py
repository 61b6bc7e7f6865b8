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
from collections import namedtuple

import wine_session
from records import MIXED, module_bytes, version_text, version_text_naming

# Longer than a block that the hosts copy or compare at a time, and no zero
# in its tail, so that a zero-filled tail shows.
SHIPPED = module_bytes(4, 3, 0, b"MZ shipped module ", bytes(range(1, 256)) * 400 + b" end")
SHIPPED_VERSION = version_text(4, 3, 0)
# The same module's version file as --make-version-file writes it.
SHIPPED_VERSION_NAMING = version_text_naming(4, 3, 0, SHIPPED)
# What an interrupted copy leaves: the first bytes alone, or then zeros up
# to the full size, as copy and xcopy leave it.
TORN_AT = 60000
TORN = SHIPPED[:TORN_AT]
TORN_ZEROS = SHIPPED[:TORN_AT] + bytes(len(SHIPPED) - TORN_AT)
# A rebuild under the same version, of the same size.
REBUILT = SHIPPED[:-1] + b"!"
UTF16_VERSION = "\ufeff".encode("utf-16-le") + SHIPPED_VERSION.decode().encode("utf-16-le")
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


# The check's answer as its words start it.
ANSWER_WORDS = {1: "1  install", 0: "0  equal", -1: "-1  keep"}


class MachineState(namedtuple("MachineState",
                              "name installed version answer words replaced checked",
                              defaults=(None, None))):
    """A machine an installer meets: the installed module (None: no system
    folder either), the version file (None: none), the answer (None: the
    setup stops, its media broken), the words its line starts with (or, for
    a setup that stops, that its words hold), whether the module is replaced
    (None: on 1 alone), and the plain check's answer and words where they
    differ, as (answer, words)."""

    @property
    def check_answer(self):
        return (self.checked or (self.answer,))[0]

    @property
    def check_line(self):
        """The start of the plain check's line."""
        if self.checked:
            return f"{ANSWER_WORDS[self.checked[0]]}: {self.checked[1]}"
        return self.line.split("; ")[0]

    @property
    def fails(self):
        return self.answer is None

    @property
    def line(self):
        """The start of the answer line, as the program prints it and the
        hosts log it; for a setup that stops, words that its reason holds."""
        return self.words if self.fails else f"{ANSWER_WORDS[self.answer]}: {self.words}"

    def module_after(self, shipped=SHIPPED):
        """The module an install leaves: the shipped one only on 1, or where
        the installed one is torn."""
        replaced = self.answer == 1 if self.replaced is None else self.replaced
        return shipped if replaced else self.installed


# The plain check's answer on a fresh machine, whatever the media holds.
FRESH = (1, "no installed module at ")
# The words of a mismatched pair, the shipped module against a korlam.ver of 4.11.0.
MISMATCHED = "mismatched media: the module is 4.3.0 but korlam.ver names 4.11.0 ("

# The states of a machine that an installer meets, run by every installer test.
MACHINE_STATES = [
    MachineState("fresh_machine", None, SHIPPED_VERSION, 1, "no installed module at "),
    MachineState("older_installed", module(4, 2, 7), SHIPPED_VERSION, 1,
                 "installed 4.2.7 is older than 4.3.0"),
    MachineState("equal_installed", module(4, 3, 0, b"local build "), SHIPPED_VERSION, 0,
                 "installed 4.3.0 is the same as 4.3.0"),
    MachineState("newer_installed", module(4, 10, 0), SHIPPED_VERSION, -1,
                 "installed 4.10.0 is newer than 4.3.0"),
    MachineState("module_without_record", b"MZ an installed module with no record",
                 SHIPPED_VERSION, 1, "no version record in "),
    # Broken media stops the setup on every server, and leaves the module.
    MachineState("version_file_missing", module(4, 2, 7), None, None,
                 "the media is broken: no version file at ", checked=(-1, "no version file at ")),
    MachineState("version_file_missing_on_a_fresh_machine", None, None, None,
                 "the media is broken: no version file at ", checked=FRESH),
    MachineState("version_file_without_record", module(4, 2, 7), b"major::9 minor::9", None,
                 "the media is broken: no version record in ", checked=(-1, "no version record in ")),
    MachineState("version_file_without_record_on_a_fresh_machine", None, b"major::9 minor::9",
                 None, "the media is broken: no version record in ", checked=FRESH),
    MachineState("version_file_saved_as_utf16", module(4, 2, 7), UTF16_VERSION, None,
                 "so it was saved as UTF-16", checked=(-1, "no version record in ")),
    MachineState("version_file_saved_as_utf16_on_a_fresh_machine", None, UTF16_VERSION, None,
                 "so it was saved as UTF-16", checked=FRESH),
    # A version file of another module than the one shipped beside it: the
    # two versions lead the words, where a status line that cuts them shows them.
    MachineState("mismatched_pair_over_older", module(4, 10, 0), version_text(4, 11, 0), None,
                 MISMATCHED, checked=(1, "installed 4.10.0 is older than 4.11.0")),
    MachineState("mismatched_pair_over_newer", module(4, 12, 0), version_text(4, 11, 0), None,
                 MISMATCHED, checked=(-1, "installed 4.12.0 is newer than 4.11.0")),
    MachineState("mismatched_pair_on_a_fresh_machine", None, version_text(4, 11, 0), None,
                 MISMATCHED, checked=FRESH),
    # An equal module held to the shipped one, by its bytes and by the
    # version file's size and SHA-256 where it gives them.
    MachineState("torn_prefix", TORN, SHIPPED_VERSION, 0,
                 f"installed 4.3.0 is the same as 4.3.0; torn: its {TORN_AT} bytes are the "
                 "shipped module's first", True),
    MachineState("torn_prefix_named_by_size_and_hash", TORN, SHIPPED_VERSION_NAMING, 0,
                 f"installed 4.3.0 is the same as 4.3.0; torn: its {TORN_AT} bytes are the "
                 "shipped module's first", True),
    MachineState("torn_with_a_zero_tail", TORN_ZEROS, SHIPPED_VERSION, 0,
                 f"installed 4.3.0 is the same as 4.3.0; torn: its first {TORN_AT} bytes are the "
                 "shipped module's, then zeros", True),
    MachineState("torn_with_a_zero_tail_named_by_size_and_hash", TORN_ZEROS,
                 SHIPPED_VERSION_NAMING, 0,
                 f"installed 4.3.0 is the same as 4.3.0; torn: its first {TORN_AT} bytes are the "
                 "shipped module's, then zeros", True),
    MachineState("rebuilt_of_the_same_size", REBUILT, SHIPPED_VERSION_NAMING, 0,
                 "installed 4.3.0 is the same as 4.3.0; rebuilt: "),
    MachineState("whole_equal", SHIPPED, SHIPPED_VERSION, 0,
                 "installed 4.3.0 is the same as 4.3.0; whole: it is the shipped module"),
    # The shipped bytes are at hand on every host: they decide, not the digest.
    MachineState("whole_equal_named_by_size_and_hash", SHIPPED, SHIPPED_VERSION_NAMING, 0,
                 "installed 4.3.0 is the same as 4.3.0; whole: it is the shipped module, byte "
                 "for byte"),
]
STATES = {state.name: state for state in MACHINE_STATES}


class Product(namedtuple("Product", "name release_of later ships version_file")):
    """A product of LIFE_SEQUENCES: the product it is a release of, whether
    it is that product's later release, the module it ships and the version
    file beside it."""


PRODUCTS = {product.name: product for product in [
    Product("A", "A", False, SHIPPED, SHIPPED_VERSION),
    # Another product that ships the same module.
    Product("B", "B", False, SHIPPED, SHIPPED_VERSION),
    # A's next release, which ships an older module.
    Product("A later", "A", True, SHIPPED_OLDER, SHIPPED_OLDER_VERSION),
]}


# The installer's life after the install, run by every installer test: name,
# the module installed before, and the steps, each (what, product of
# PRODUCTS, the module afterwards).
OLDER, EQUAL, NEWER = (STATES[name].installed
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
    return [STATES[name] for name in names]


# A short run: a fresh machine, and an older and a newer module.
FRESH_OLDER_NEWER = states("fresh_machine", "older_installed", "newer_installed")

# Such folders as install and media folder: name, machine state, install
# folder, media folder.
UNSPELLABLE_FOLDERS = [
    ("both_fresh_installed", STATES["fresh_machine"], MIXED, MIXED + " media"),
    ("both_older_replaced", STATES["older_installed"], MIXED, MIXED + " media"),
    ("both_equal_kept", STATES["equal_installed"], MIXED, MIXED + " media"),
    ("both_newer_kept", STATES["newer_installed"], MIXED, MIXED + " media"),
    ("root_fresh_installed", STATES["fresh_machine"], MIXED, "media"),
    ("root_newer_kept", STATES["newer_installed"], MIXED, "media"),
    ("root_older_replaced", STATES["older_installed"], MIXED, "media"),
    ("media_older_replaced", STATES["older_installed"], "root", MIXED),
    ("media_newer_kept", STATES["newer_installed"], "root", MIXED),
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


# What an installer run gives every test: its exit status, the module's bytes
# afterwards (None when there is none), and the check's answer line as the
# host logged it (None when the host logs none).
Run = namedtuple("Run", "status module answer")


class InstallerRuns:
    """The contract of every installer test, whatever the host, and the cases
    each one runs: MACHINE_STATES, FRESH_OLDER_NEWER in folders with spaces,
    UNSPELLABLE_FOLDERS and LIFE_SEQUENCES here, SYNTAX_FOLDERS through
    check_syntax_folders; each case in a fresh folder of its own below
    self.work.

    A TestCase gives self.setups ({flavour: setup}, a setup program or a
    package); self.unicode, the flavour that a folder outside the ANSI code
    page can be given to; run_setup(setup, root, media, **options), which
    runs the setup from media silently and returns its exit status and the
    answer line it logged (or None); start_life(installed) and
    life_step(what, product), or self.products ({product: setup}) and
    uninstall(root, product), which runs the product's uninstaller silently
    and returns its exit status."""

    work = None
    setups = {}
    unicode = None
    products = {}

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

    def install(self, setup, installed, version, root_name="root", media_name="media", **options):
        """Lays out a machine and its media (self.media), runs the setup;
        its Run."""
        root, self.media, target = lay_out(self.case_dir, installed, version, root_name,
                                           media_name)
        status, answer = self.run_setup(setup, root, self.media, **options)
        return Run(status, module_after(target), answer)

    def expect(self, run, state, shipped=SHIPPED):
        """A run on that machine state: status 0 (another where the setup
        stops), the module the answer leaves, and the answer, where the host
        logs one (for a setup that stops, its words)."""
        if state.fails:
            self.assertNotEqual(run.status, 0, run.answer)
        else:
            self.assertEqual(run.status, 0, run.answer)
        self.assertTrue(run.module == state.module_after(shipped), state.name)
        if run.answer is not None and state.fails:
            self.assertIn(state.line, run.answer)
        elif run.answer is not None:
            self.assertTrue(run.answer.startswith(state.line), (run.answer, state.line))

    def expect_answer_names(self, run, answer):
        """The answer logged is that one, alone or with what was done after it."""
        self.assertEqual(run.answer[:len(answer)], answer)
        self.assertIn(run.answer[len(answer):len(answer) + 2], ("", "; "), run.answer)

    def check_cases(self, setups, cases, **folders):
        for flavour, setup in setups.items():
            for state in cases:
                with self.subTest(flavour=flavour, case=state.name):
                    self.use_case_dir(f"{flavour}-{state.name}")
                    self.expect(self.install(setup, state.installed, state.version, **folders),
                                state)

    def check_syntax_folders(self, setups, env, code_pages=None):
        """Every setup in each folder of SYNTAX_FOLDERS that its host spells
        (code_pages: the ANSI code page of each setup that has one)."""
        for flavour, setup in setups.items():
            for name, temp, root_name, media_name in SYNTAX_FOLDERS:
                code_page = (code_pages or {}).get(flavour)
                if code_page and not spelled_by(code_page, temp, root_name, media_name):
                    continue
                for state in SYNTAX_STATES:
                    with self.subTest(flavour=flavour, folders=name, case=state.name):
                        self.use_case_dir(f"syntax-{flavour}-{name}-{state.name}")
                        try:
                            temp_folder = self.use_temp_folder(env, temp)
                            run = self.install(setup, state.installed, state.version,
                                               root_name=root_name, media_name=media_name)
                        finally:
                            self.doCleanups()
                        self.expect(run, state)
                        if run.answer is not None and state.installed is None:
                            module = windows_path(os.path.join(self.case_dir, root_name))
                            self.expect_answer_names(run, state.line + module +
                                                     "\\system\\korlam.nlm")
                        if temp_folder:
                            # The installer unpacked what it calls there.
                            self.assertNotEqual(os.stat(temp_folder).st_mtime_ns, 0)

    def check_server_volumes(self, setups):
        """Every setup (a name: the setup) given a server volume's root of
        wine_session.SERVER_VOLUMES as its install folder, fresh and older;
        run_setup takes volume=. Where the host logs the answer on a fresh
        volume, it names the module below the root as Windows names it."""
        for name, setup in setups.items():
            for volume, (_, root) in wine_session.SERVER_VOLUMES.items():
                for state in states("fresh_machine", "older_installed"):
                    with self.subTest(setup=name, volume=volume, case=state.name):
                        self.use_case_dir(f"volume-{name}-{volume}-{state.name}")
                        try:
                            run = self.install(setup, state.installed, state.version,
                                               volume=volume)
                        finally:
                            self.doCleanups()
                        self.expect(run, state)
                        if run.answer is not None and state.installed is None:
                            self.expect_answer_names(run, state.line + root +
                                                     "system\\korlam.nlm")

    def check_life_sequences(self):
        """Every LIFE_SEQUENCES case through start_life(installed), which lays
        out the machine and returns the module's path, and life_step(what,
        product), which returns the exit status. A step that keeps the
        module must leave it untouched, date and all."""
        for name, installed, steps in LIFE_SEQUENCES:
            with self.subTest(life=name):
                self.use_case_dir("life-" + name)
                target = self.start_life(installed)
                for number, (what, product, after) in enumerate(steps, 1):
                    step = f"step {number}: {what} {product}"
                    before = module_after(target)
                    if before is not None:
                        os.utime(target, ns=(KEPT_DATE_NS, KEPT_DATE_NS))
                    self.assertEqual(self.life_step(what, PRODUCTS[product]), 0, step)
                    self.assertEqual(module_after(target), after, step)
                    if after == before:
                        self.assertEqual(os.stat(target).st_mtime_ns, KEPT_DATE_NS, step)

    def start_life(self, installed):
        self.root, _, target = lay_out(self.case_dir, installed, None, "root", "media")
        return target

    def life_step(self, what, product):
        if what == "uninstall":
            return self.uninstall(self.root, product)
        # Each product's setup is run from media of its own, with the
        # version file of the module it carries.
        media = os.path.join(self.case_dir, "media " + product.name)
        os.makedirs(media, exist_ok=True)
        with open(os.path.join(media, "korlam.ver"), "wb") as f:
            f.write(product.version_file)
        return self.run_setup(self.products[product.name], self.root, media)[0]

    def test_life_after_the_install(self):
        self.check_life_sequences()

    def test_each_machine_state(self):
        self.check_cases(self.setups, MACHINE_STATES)

    def test_folders_with_spaces_and_a_letter_of_the_ansi_code_page(self):
        self.check_cases(self.setups, FRESH_OLDER_NEWER, root_name="Program Files/Korlam Sérver",
                         media_name="Update Média")

    def test_unicode_setup_in_folders_no_code_page_spells(self):
        # Such folders reach the check as they are, in UTF-16.
        for name, state, root_name, media_name in UNSPELLABLE_FOLDERS:
            with self.subTest(name):
                self.use_case_dir("unspelled-" + name)
                self.expect(self.install(self.setups[self.unicode], state.installed,
                                         state.version, root_name=root_name,
                                         media_name=media_name), state)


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
