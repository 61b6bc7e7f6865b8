"""Real Inno Setup installers that call vcheckw.dll, compiled with Inno Setup's
own compiler (ISCC.exe) and run silently under Wine against real folders; and
the README's Inno Setup block, which must be the example's recipe, word for
word.

    python3 test_inno_installer.py SOURCE_DIR [VCHECKW_DLL ISCC_EXE WORK_DIR HOLD_OPEN [-k NAME]]

Without a DLL only the README block is compared. HOLD_OPEN holds a file open
without sharing, as a backup tool may. Inno Setup's compiler and its setups
are 32-bit programs, and so is the DLL they call.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

import small_volume
import wine_session
from installer_machine import (FRESH_OLDER_NEWER, KEPT_DATE_NS, PRODUCTS, SHIPPED,
                               SHIPPED_VERSION, InstallerRuns, build_folder, fresh_folder,
                               kill_while_copying, lay_out, module, module_after, not_a_dll,
                               shipped_large, windows_path)
from recipe_text import (example_text, expect_archive_readme_gives_block,
                         expect_readme_block_is_recipe, readme_block)

SOURCE = DLL = ISCC = WORK = WINE_ENV = KIT = HOLD_OPEN = None
SCRIPT = os.path.join("examples", "installers", "inno", "korlam-setup.iss")
# Where the example lies in the release archive, whose root holds the kit.
ARCHIVED_SCRIPT = "examples/inno/setup.iss"
INCLUDE = '#include "vcheck.iss"\n'
BEGIN, END = "; --- vcheck recipe begin", "; --- vcheck recipe end"
# What Inno Setup's setups answer when they could not start, when an error
# stopped them while installing, and when their Preparing to Install stage
# found that they cannot go on.
SETUP_FAILED_TO_INITIALIZE = 1
SETUP_ABORTED = 5
SETUP_CANNOT_PROCEED = 7
# What Setup logs as the kit extracts the module to ask the DLL about it,
# which then waits for a module another program holds open: about 2
# seconds (40 tries 50 ms apart), never less than this.
EXTRACTING_THE_MODULE = r"Extracting temporary file: .*\\korlam\.nlm$"
HOLD_WAIT_SECONDS = 1.9
# How long after the extraction a holder that lets go lets go: well within
# the wait, and far longer than an answer takes when nothing holds the module.
LET_GO_AFTER_SECONDS = 0.5
# For a setup that waits, as it starts installing, until a file named held
# stands beside it: the example with this added, and what it logs then.
HOLD_WHEN_INSTALLING = """
[Code]
procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep <> ssInstall then
    Exit;
  Log('test: installing, once the module is held');
  while not FileExists(ExpandConstant('{src}\\held')) do
    Sleep(20);
end;
"""
INSTALLING = "test: installing, once the module is held"
# A module held open without sharing while a setup that ships 4.3.0 runs:
# name, the module, whether the holder lets go while the DLL waits, Setup's
# exit code, the module afterwards (let go, as the check answers then) and
# the start of the answer the kit logs.
NEWER_HELD = module(5, 0, 0)
HELD_CASES = [
    ("newer_held_past_the_wait", NEWER_HELD, False, SETUP_CANNOT_PROCEED, NEWER_HELD,
     "error: another program kept the installed module open: "),
    ("newer_let_go_within_the_wait", NEWER_HELD, True, 0, NEWER_HELD,
     "-1  keep: installed 5.0.0 is newer than 4.3.0"),
    ("older_let_go_within_the_wait", module(4, 2, 7), True, 0, SHIPPED,
     "1  install: installed 4.2.7 is older than 4.3.0"),
]
# Each product's uninstaller in the install folder: Inno Setup numbers them
# in the order the products were first installed there; a later release
# keeps its product's.
UNINSTALLERS = {"A": "unins000.exe", "B": "unins001.exe"}


class ReadmeFragment(unittest.TestCase):
    def test_readme_block_is_the_example_recipe(self):
        expect_readme_block_is_recipe(self, SOURCE, "pascal", SCRIPT, BEGIN, END)

    def test_the_archives_readme_gives_the_same_lines(self):
        expect_archive_readme_gives_block(self, SOURCE, "pascal")


def build(name, script, dll=None, script_name=ARCHIVED_SCRIPT, **shipped):
    """ISCC in a folder of its own laid out as the release archive (the DLL
    and the kit), with the script at script_name and the module beside it."""
    # ISCC reads a script with a byte-order mark as UTF-8.
    folder = build_folder(WORK, name, {"x86/vcheckw.dll": dll or DLL, "vcheck.iss": KIT},
                          script_name, script, encoding="utf-8-sig", **shipped)
    subprocess.run(["wine", ISCC, "/Q", "/Fsetup", os.path.basename(script_name)], cwd=folder,
                   env=WINE_ENV, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "setup.exe")


def pasted(include=INCLUDE, times=1, setup=""):
    """The README's block after a plain [Setup] section (and the lines
    setup in it), its include line given as include and pasted that many
    times."""
    block = readme_block(SOURCE, "pascal")
    assert INCLUDE in block
    return ("[Setup]\nAppName=Pasted\nAppVersion=1.0\nDefaultDirName={autopf}\\Pasted\n"
            "OutputDir=.\n" + setup + "\n" + block.replace(INCLUDE, include * times))


def read_log(log):
    with open(log, encoding="utf-8-sig", errors="replace") as f:
        return f.read()


def logged_answers(log):
    """The words of each answer the kit logged, in order; [None] when it
    logged none. Setup starts each line of its log with the date and time."""
    answers = [m.group(1) for m in re.finditer(r"^\S+ \S+ +vcheck: (.*)$", log, re.MULTILINE)]
    return answers or [None]


def logged_at(log, pattern):
    """When Setup logged the first line that pattern (a regular expression)
    finds, in seconds."""
    line = next(line for line in log.splitlines() if re.search(pattern, line))
    stamp = datetime.datetime.strptime(" ".join(line.split()[:2]), "%Y-%m-%d %H:%M:%S.%f")
    return stamp.timestamp()


def logged_before_exit(log, pattern, process, seconds=120):
    """Whether pattern (a regular expression) finds a line of the log before
    the process exits or seconds pass: Setup writes each line of its log as
    it goes."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if re.search(pattern, read_log(log), re.MULTILINE):
                return True
        except FileNotFoundError:
            pass
        if process.poll() is not None:
            return False
        time.sleep(0.02)
    return False


class Installers(InstallerRuns, unittest.TestCase):
    """The example, compiled once, run once per case."""

    @classmethod
    def setUpClass(cls):
        cls.work = WORK
        # Inno Setup makes its wizard's windows even when it shows none, and
        # without a display they fail: Wine's null driver gives it windows.
        # A desktop that is already up keeps its driver, so Wine starts anew.
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics",
                        "/d", "null", "/f"], env=WINE_ENV, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        wine_session.restart(WINE_ENV)
        text = example_text(SOURCE, SCRIPT)
        cls.setups = {"example": build("example", text)}
        cls.unicode = "example"
        scripts = {"A": text,
                   "B": text.replace("AppName=Korlam server module", "AppName=Other product")}
        assert scripts["B"] != text and "AppVersion=4.3.0" in text
        cls.products = {}
        for p in PRODUCTS.values():
            script = scripts[p.release_of]
            if p.later:
                script = script.replace("AppVersion=4.3.0", "AppVersion=4.4.0")
            example = script == text and p.ships == SHIPPED
            cls.products[p.name] = (cls.setups["example"] if example else
                                    build("product-" + p.name.replace(" ", "-"), script,
                                          shipped=p.ships))

    def run_setup(self, setup, root, media, volume=None):
        """Runs the setup, /DIR= the root or, with volume, the root of that
        volume of wine_session.SERVER_VOLUMES mapped to it; keeps its log in
        self.log. Its exit code and the answer the kit logged as Setup
        prepared."""
        shutil.copy(setup, os.path.join(media, "setup.exe"))
        log = os.path.join(self.case_dir, "setup.log")
        root_path = (wine_session.map_volume(self, WINE_ENV, volume, root) if volume else
                     windows_path(root))
        code = wine_session.run(WINE_ENV, [
            os.path.join(media, "setup.exe"), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
            "/DIR=" + root_path, "/LOG=" + windows_path(log)])
        self.log = read_log(log)
        return code, logged_answers(self.log)[0]

    def uninstall(self, root, product):
        return wine_session.run(WINE_ENV, [os.path.join(root, UNINSTALLERS[product.release_of]),
                                           "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"])

    def test_folders_holding_the_hosts_syntax(self):
        self.check_syntax_folders(self.setups, WINE_ENV)

    def test_readme_block_pasted_after_a_setup_section(self):
        # Beside the kit, outside the archive naming it by its full path,
        # and with the kit included twice.
        kit_folder = fresh_folder(WORK, "kit (x86) 1.4",
                                  {"x86/vcheckw.dll": DLL, "vcheck.iss": KIT})
        by_path = f'#include "{windows_path(os.path.join(kit_folder, "vcheck.iss"))}"\n'
        self.check_cases({
            "pasted": build("pasted", pasted(), script_name="setup.iss"),
            "outside": build("outside", pasted(by_path),
                             script_name="Setup (outside) x/setup.iss"),
            "included_twice": build("twice", pasted(times=2), script_name="setup.iss"),
        }, FRESH_OLDER_NEWER)

    def test_readme_block_and_example_on_a_server_volumes_root(self):
        # /DIR=S:\ and /DIR=\\SERVER\SYS\, the setup run from a folder of its
        # own (Wine starts no program from a share): the kit's
        # AllowRootDirectory, or the script's own given before the include.
        setups = {"example": self.setups["example"],
                  "pasted": build("volume", pasted(), script_name="setup.iss"),
                  "own_setting": build("volume-own", pasted(setup="AllowRootDirectory=yes\n"),
                                       script_name="setup.iss")}
        self.check_server_volumes(setups)

    def test_a_copy_that_fails_part_way_leaves_the_module_and_the_next_run_repairs(self):
        # Setup writes a temporary file beside the module, then swaps it in.
        setup = build("big", example_text(SOURCE, SCRIPT), shipped=small_volume.SHIPPED_BIG)
        self.use_case_dir("full")
        root, media, _ = lay_out(self.case_dir, None, SHIPPED_VERSION, "root", "media")

        def install():
            return self.run_setup(setup, root, media)[0], self.log

        small_volume.check_copy_that_fails_then_succeeds(
            self, os.path.join(root, "system"), install,
            (SETUP_ABORTED, "An error occurred while trying to copy a file"), 0)

    def test_a_setup_killed_while_copying_leaves_the_old_module(self):
        old = module(4, 2, 7)
        # Stored, not compressed: the copy is what takes time.
        text = example_text(SOURCE, SCRIPT).replace("[Setup]\n", "[Setup]\nCompression=none\n")
        setup = build("large", text, shipped=shipped_large())
        root, media, target = lay_out(self.case_dir, old, SHIPPED_VERSION, "root", "media")
        shutil.copy(setup, os.path.join(media, "setup.exe"))
        kill_while_copying(WINE_ENV, [os.path.join(media, "setup.exe"), "/VERYSILENT",
                                      "/SUPPRESSMSGBOXES", "/NORESTART",
                                      "/DIR=" + windows_path(root)], os.path.dirname(target))
        self.assertEqual(module_after(target), old)
        self.assertEqual(self.run_setup(setup, root, media)[0], 0)
        self.assertTrue(module_after(target) == shipped_large(), "not the whole new module")

    def test_a_dll_that_cannot_be_loaded_fails_the_setup(self):
        setup = build("broken", example_text(SOURCE, SCRIPT), dll=not_a_dll(WORK))
        installed = module(4, 2, 7)
        run = self.install(setup, installed, SHIPPED_VERSION)
        self.assertEqual(run[:2], (SETUP_FAILED_TO_INITIALIZE, installed))
        self.assertIn("Cannot Import dll", self.log)

    def test_a_module_held_open_by_another_program_is_never_taken_for_a_missing_one(self):
        # As a backup tool or a scanner holds it: the DLL waits for it, and
        # past the wait Setup stops before it installs anything.
        for name, installed, let_go, status, after, answer in HELD_CASES:
            with self.subTest(name):
                self.use_case_dir("held-" + name)
                root, media, target = lay_out(self.case_dir, installed, SHIPPED_VERSION, "root",
                                              "media")
                os.utime(target, ns=(KEPT_DATE_NS, KEPT_DATE_NS))
                code, log = self.run_while_held(self.setups["example"], root, media, target,
                                                let_go)
                self.assertEqual(code, status, log)
                self.assertEqual(module_after(target), after)
                if after == installed:
                    self.assertEqual(os.stat(target).st_mtime_ns, KEPT_DATE_NS)
                words = logged_answers(log)[0]
                self.assertTrue(words.startswith(answer), log)
                if not let_go:
                    self.assertIn(windows_path(target), words)
                    self.assertIn("PrepareToInstall failed: " + words, log)
                # The answer came once the holder let go, or the wait was over.
                waited = logged_at(log, " vcheck: ") - logged_at(log, EXTRACTING_THE_MODULE)
                self.assertGreaterEqual(waited, LET_GO_AFTER_SECONDS if let_go else
                                        HOLD_WAIT_SECONDS, log)
                if let_go:
                    self.assertLess(waited, HOLD_WAIT_SECONDS, log)

    def test_a_module_held_only_after_setup_prepared_is_kept(self):
        # An older module, which the check answered 1 for as Setup prepared,
        # held open as Setup starts installing: the kit asks again at the
        # module's entry and, once the DLL's wait is over, keeps it.
        setup = build("held-later", example_text(SOURCE, SCRIPT) + HOLD_WHEN_INSTALLING)
        installed = module(4, 2, 7)
        root, media, target = lay_out(self.case_dir, installed, SHIPPED_VERSION, "root", "media")
        os.utime(target, ns=(KEPT_DATE_NS, KEPT_DATE_NS))
        run, log = self.start_setup(setup, root, media)
        holder = None
        try:
            self.assertTrue(logged_before_exit(log, INSTALLING, run), "Setup never installed")
            holder = self.hold(target)
            with open(os.path.join(media, "held"), "w"):
                pass
            code = run.wait(timeout=120)
        finally:
            run.kill()
            run.wait()
            if holder:
                self.let_go(holder)
        log = read_log(log)
        self.assertEqual(code, 0, log)
        self.assertEqual(module_after(target), installed)
        self.assertEqual(os.stat(target).st_mtime_ns, KEPT_DATE_NS)
        answers = logged_answers(log)
        self.assertEqual(answers[0], "1  install: installed 4.2.7 is older than 4.3.0", log)
        self.assertTrue(answers[-1].startswith("error: another program kept the installed "
                                               "module open: " + windows_path(target)), log)
        # Logged, and shown once in a message box that the silent run suppressed.
        self.assertIn("suppressed message box", log)
        self.assertEqual(log.count(answers[-1]), 2, log)

    def start_setup(self, setup, root, media):
        """The setup started from media, silently, logging to the case's
        folder; the process and its log's path."""
        shutil.copy(setup, os.path.join(media, "setup.exe"))
        log = os.path.join(self.case_dir, "setup.log")
        run = subprocess.Popen(["wine", os.path.join(media, "setup.exe"), "/VERYSILENT",
                                "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=" + windows_path(root),
                                "/LOG=" + windows_path(log)], env=WINE_ENV, **wine_session.QUIET)
        return run, log

    def hold(self, target):
        """hold_open holding target, once it says so."""
        holder = subprocess.Popen(["wine", HOLD_OPEN, windows_path(target), "60"], env=WINE_ENV,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
        except BaseException:
            self.let_go(holder)
            raise
        return holder

    @staticmethod
    def let_go(holder):
        holder.kill()
        holder.wait()
        holder.stdout.close()

    def run_while_held(self, setup, root, media, target, let_go):
        """Runs the setup while hold_open holds target; with let_go the holder
        is ended a moment after Setup extracts the module to ask about it.
        Setup's exit code and log."""
        holder = self.hold(target)
        try:
            run, log = self.start_setup(setup, root, media)
            try:
                if let_go:
                    self.assertTrue(logged_before_exit(log, EXTRACTING_THE_MODULE, run),
                                    "Setup never extracted the module")
                    time.sleep(LET_GO_AFTER_SECONDS)
                    self.let_go(holder)
                code = run.wait(timeout=120)
            finally:
                run.kill()
                run.wait()
        finally:
            if holder.returncode is None:
                self.let_go(holder)
        return code, read_log(log)


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    if len(sys.argv) > 2:
        DLL, ISCC, WORK, HOLD_OPEN = (os.path.abspath(a) for a in sys.argv[2:6])
        KIT = os.path.join(os.path.abspath(SOURCE), "kits", "vcheck.iss")
        WINE_ENV = wine_session.private_prefix(WORK)
    else:
        del Installers
    # Any further arguments go to unittest, such as -k and a pattern.
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[6:])
