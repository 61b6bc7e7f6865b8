"""Real NSIS installers that call the nsVCheck plug-in, built with makensis
and run silently under Wine against real folders; and the README's NSIS
fragment, which must be the tested script's recipe, word for word.

    python3 test_nsis_installer.py SOURCE_DIR [PLUGINS_DIR REFUSING_PLUGINS_DIR WORK_DIR ARCH PROGRAM]

Without a plug-in folder only the README fragment is compared. PLUGINS_DIR
holds Plugins/<target>/nsVCheck.dll as the release archive does;
REFUSING_PLUGINS_DIR the same layout with a plug-in that Windows refuses to
load. ARCH x86 builds the script as it stands, Unicode and ANSI; x64 builds
it for NSIS's amd64-unicode target, so that the recipe runs where 32-bit
programs cannot. PROGRAM is vcheck.exe of the same architecture, whose
answer line the plug-in's words must be.
"""
import glob
import os
import shutil
import subprocess
import sys
import unittest

import small_volume
import wine_session
from installer_machine import (FRESH_OLDER_NEWER, MACHINE_STATES, PRODUCTS, SHIPPED,
                               SHIPPED_VERSION, InstallerRuns, build_folder, fresh_folder,
                               kill_while_copying, lay_out, module, module_after, shipped_large,
                               states, windows_path)
from recipe_text import (example_text, expect_archive_readme_gives_block,
                         expect_readme_block_is_recipe, readme_block)
from records import MIXED, version_text

SOURCE = PLUGINS = REFUSING = WORK = WINE_ENV = PROGRAM = KIT = None
ARCH = "x86"
# The script as each flavour builds it.
FLAVOURS = {
    "unicode": lambda text: text,
    "ansi": lambda text: text.replace("Unicode true\n", "Unicode false\n"),
    "amd64": lambda text: text.replace("Unicode true\n", "Unicode true\nTarget amd64-unicode\n"),
}
# The ANSI code page of Wine under C.UTF-8, in which an ANSI installer holds folders.
CODE_PAGES = {"ansi": "cp1252"}
SCRIPT = os.path.join("examples", "installers", "nsis", "korlam-setup.nsi")
# Where the example lies in the release archive, whose root holds the kit.
ARCHIVED_SCRIPT = "examples/nsis/setup.nsi"
BEGIN, END = "; --- vcheck recipe begin", "; --- vcheck recipe end"
CALL = 'nsVCheck::Check "$INSTDIR\\" "$EXEDIR\\"'
# The kit's call, which installs the module it extracted.
KIT_CALL = 'nsVCheck::Install "$PLUGINSDIR\\korlam.nlm" "$INSTDIR\\" "$EXEDIR\\"'
INCLUDE = '!include "vcheck.nsh"'
# The attribute that the README has a script add outside its Sections, where
# makensis refuses it: without it /D= of a volume's root is dropped.
ROOT_ATTRIBUTE = "AllowRootDirInstall true"
ABORTED = 2  # the exit code of an installer that the script aborted


class ReadmeFragment(unittest.TestCase):
    def test_readme_block_is_the_tested_recipe(self):
        expect_readme_block_is_recipe(self, SOURCE, "nsis", SCRIPT, BEGIN, END)

    def test_the_archives_readme_gives_the_same_lines(self):
        expect_archive_readme_gives_block(self, SOURCE, "nsis")

    def test_the_readmes_and_the_example_give_the_root_attribute(self):
        # The README's NSIS part, its block among it, and the archive's
        # README.txt name the line; the example says it before its first Section.
        readme = example_text(SOURCE, "README.md")
        start = readme.index("\n### NSIS\n")
        part = readme[start:readme.index("\n### ", start + 1)]
        self.assertIn("```nsis", part)
        self.assertIn(f"`{ROOT_ATTRIBUTE}`", part)
        archive_readme = example_text(SOURCE, os.path.join("packaging", "windows-readme.txt"))
        self.assertIn(ROOT_ATTRIBUTE, archive_readme)
        script = example_text(SOURCE, SCRIPT)
        self.assertIn("\n" + ROOT_ATTRIBUTE + "\n", script[:script.index("\nSection ")])


# Each product's uninstaller, as the example names it and as another product
# of the same script is made to; a later release keeps its product's.
UNINSTALLERS = {"A": "uninstall-korlam.exe", "B": "uninstall-other.exe"}


def build(name, script, plugins=None, kit=None, script_name="setup.nsi", more=None, **shipped):
    """makensis in a folder of its own laid out as the release archive (the
    plug-ins and the kit, and more files), with the script at script_name
    and the module beside it."""
    files = dict({"Plugins": plugins or PLUGINS, "vcheck.nsh": kit or KIT}, **(more or {}))
    folder = build_folder(WORK, name, files,
                          script_name,
                          script.replace('OutFile "korlam-setup.exe"', 'OutFile "setup.exe"'),
                          **shipped)
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", os.path.basename(script_name)],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "setup.exe")


def build_example(name, text, **options):
    return build(name, text, script_name=ARCHIVED_SCRIPT, **options)


# The words a setup stopped with, beside it: the kit aborts with the
# plug-in's words in $1, and a silent run logs nothing.
FAILED = "failed.txt"


def reporting_failure(text, flavour):
    """The script's text with an .onInstFailed that writes $1 to FAILED
    beside the setup, in UTF-16 or the ANSI code page."""
    write = "FileWrite" if flavour == "ansi" else "FileWriteUTF16LE"
    return text + (f'Function .onInstFailed\nFileOpen $4 "$EXEDIR\\{FAILED}" w\n'
                   f'{write} $4 $1\nFileClose $4\nFunctionEnd\n')


def written(path):
    """What a setup wrote to path, or None: UTF-16 holds a zero byte in
    each of the words' ASCII letters, the ANSI code page none."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    code_page = "utf-16-le" if b"\0" in data else CODE_PAGES["ansi"]
    return data.decode(code_page).lstrip("\ufeff")


def prefix_path(windows):
    """Where a path on the Wine prefix's C: drive lies."""
    assert windows[:3].upper() == "C:\\", windows
    return os.path.join(WINE_ENV["WINEPREFIX"], "drive_c", *windows[3:].split("\\"))


def logged(log):
    """The first line the plug-in appended to its log, which holds one run's
    alone, without its lead; or None."""
    if not os.path.exists(log):
        return None
    with open(log, "rb") as f:
        lines = f.read().decode("utf-8").split("\r\n")
    assert lines[-1] == "" and all(line.startswith("vcheck: ") for line in lines[:-1]), lines
    return lines[0][len("vcheck: "):]


def products(text):
    """The script of each product that PRODUCTS releases, from the example's text."""
    other = (text.replace(UNINSTALLERS["A"], UNINSTALLERS["B"])
             .replace("KorlamServerModule", "OtherProduct")
             .replace('Name "Korlam server module"', 'Name "Other product"'))
    assert other.count(UNINSTALLERS["B"]) == 1 and "OtherProduct" in other
    return {"A": text, "B": other}


def pasted(sections=("Section",), before="", after=""):
    """The README's block pasted whole into each of those Sections of a
    script of its own, between the lines before and after."""
    body = "".join(f"{section}\n{before}{readme_block(SOURCE, 'nsis')}{after}SectionEnd\n"
                   for section in sections)
    return ('Unicode true\nName "Pasted"\nOutFile "korlam-setup.exe"\n'
            f'InstallDir "$PROGRAMFILES\\Pasted"\n{ROOT_ATTRIBUTE}\n' + body)


# A script that calls the plug-in on the stack CALL leaves above a sentinel
# of its own (none when CALL holds one string, which the plug-in takes with
# the sentinel for a second), and writes what it finds to answer.txt: the
# two strings popped, the next pop ("(empty)" when there is none), and
# whether the error flag was set after the call.
DIRECT_CALL = """Unicode true
Name "Direct call"
OutFile "setup.exe"
RequestExecutionLevel user
SilentInstall silent
!addplugindir /x86-ansi Plugins\\x86-ansi
!addplugindir /x86-unicode Plugins\\x86-unicode
!addplugindir /amd64-unicode Plugins\\amd64-unicode
Section
  SENTINEL
  ClearErrors
  CALL
  StrCpy $3 ""
  IfErrors 0 flag_read
    StrCpy $3 "error flag"
  flag_read:
  Pop $0
  Pop $1
  ClearErrors
  Pop $2
  IfErrors 0 popped
    StrCpy $2 "(empty)"
  popped:
  FileOpen $4 "$EXEDIR\\answer.txt" w
  WRITE $4 "$0|$1|$2|$3"
  FileClose $4
SectionEnd
"""


def direct_call(flavour, call, sentinel=True):
    write = "FileWrite" if flavour == "ansi" else "FileWriteUTF16LE"
    text = (DIRECT_CALL.replace("SENTINEL", 'Push "sentinel"' if sentinel else "")
            .replace("CALL", call).replace("WRITE", write))
    return FLAVOURS[flavour](text)


def folder_of_length(base, units):
    """A folder below base, named in ASCII, whose Windows path with a final
    backslash is units UTF-16 units long."""
    need = units - len(windows_path(base)) - 1
    names = []
    while need > 0:
        # Each name adds a backslash and itself: never leave 1 unit over.
        take = min(need, 200)
        if need - take == 1:
            take -= 1
        names.append("d" * (take - 1))
        need -= take
    folder = os.path.join(base, *names)
    assert len(windows_path(folder)) + 1 == units, (units, folder)
    return folder


# Lines around the pasted recipe that give $0, $1 and the stack values of
# the script's own, and write what is left of them to answer.txt.
USERS_VALUES = 'StrCpy $0 "zero"\nStrCpy $1 "one"\nPush "sentinel"\n'
LEFT_OF_THEM = ('Pop $2\nClearErrors\nPop $3\nIfErrors 0 +2\nStrCpy $3 "(empty)"\n'
                'FileOpen $4 "$EXEDIR\\answer.txt" w\nFileWriteUTF16LE $4 "$0|$1|$2|$3"\n'
                'FileClose $4\n')


class Installers(InstallerRuns, unittest.TestCase):
    """One installer per flavour, built once, run once per case."""

    @classmethod
    def setUpClass(cls):
        cls.work = WORK
        text = example_text(SOURCE, SCRIPT)
        assert "Unicode true\n" in text
        cls.flavours = ["amd64"] if ARCH == "x64" else ["unicode", "ansi"]
        cls.setups = {name: build_example(name, FLAVOURS[name](reporting_failure(text, name)))
                      for name in cls.flavours}
        # The flavour that a folder outside the ANSI code page can be given to.
        cls.unicode = cls.flavours[0]
        # The user's temporary folder, where the plug-in's log goes.
        cls.temp = prefix_path(wine_session.registry_value(WINE_ENV, "HKCU\\Environment",
                                                           "TEMP")[1])
        flavour = FLAVOURS[cls.unicode]
        scripts = products(text)
        cls.products = {
            p.name: build_example(f"product-{p.name}", flavour(scripts[p.release_of]),
                                  shipped=p.ships)
            for p in PRODUCTS.values()}

    def run_setup(self, setup, root, media, volume=None):
        """With volume, /D= is the root of that volume of
        wine_session.SERVER_VOLUMES, mapped to root."""
        shutil.copy(setup, os.path.join(media, "setup.exe"))
        failed = os.path.join(media, FAILED)
        if os.path.exists(failed):
            os.remove(failed)
        root_path = (wine_session.map_volume(self, WINE_ENV, volume, root) if volume else
                     windows_path(root))
        # /D= must stand unquoted at the end of the command line, as it is
        # typed: Wine quotes an argument that holds a space, so the path goes
        # in pieces, which Wine joins with single spaces.
        destination = ("/D=" + root_path).split(" ")
        # The answer goes to the details, which a silent install shows no
        # one, and to the log in the user's temporary folder: the case's own
        # where it gives one; a setup that stopped gave its words to .onInstFailed.
        temps = glob.glob(os.path.join(self.case_dir, "users", "*", "Temp"))
        log = os.path.join(temps[0] if temps else self.temp, "vcheck.log")
        if os.path.exists(log):
            os.remove(log)
        command = [os.path.join(media, "setup.exe"), "/S"] + destination
        status = wine_session.run(WINE_ENV, command)
        answer, stopped = logged(log), written(failed)
        if stopped is not None and answer is not None:
            self.assertEqual(stopped, answer)
        return status, answer if answer is not None else stopped

    def uninstall(self, root, product):
        # _?= runs the uninstaller where it is, and waits for it, in place of
        # a copy in the temporary folder that the first one does not wait for.
        uninstaller = os.path.join(root, UNINSTALLERS[product.release_of])
        return wine_session.run(WINE_ENV, [uninstaller, "/S", "_?=" + windows_path(root)])

    def test_readme_fragment_pasted_in_folders_holding_the_hosts_syntax(self):
        setups = {name: build("pasted-" + name, FLAVOURS[name](pasted())) for name in self.flavours}
        self.check_syntax_folders(setups, WINE_ENV, CODE_PAGES)

    def test_readme_fragment_pasted_outside_the_archive_naming_the_kit_by_its_path(self):
        kit_folder = fresh_folder(WORK, "kit (x86) 1.4", {"Plugins": PLUGINS, "vcheck.nsh": KIT})
        text = pasted().replace(INCLUDE, f'!include "{os.path.join(kit_folder, "vcheck.nsh")}"')
        self.assertNotEqual(text, pasted())
        # Built from a folder of its own, whose Plugins\ holds a plug-in that
        # cannot load: only the kit's own are taken.
        outside = "Setup (outside) x"
        setups = {name: build("outside-" + name, FLAVOURS[name](text),
                              script_name=outside + "/setup.nsi",
                              more={outside + "/Plugins": REFUSING})
                  for name in self.flavours}
        self.check_cases(setups, FRESH_OLDER_NEWER)

    def test_readme_fragment_and_example_on_a_server_volumes_root(self):
        # /D=S:\ and /D=\\SERVER\SYS\, the setup run from a folder of its
        # own (Wine starts no program from a share): one that dropped the
        # root for its InstallDir would leave the volume without a module.
        setups = {"pasted-" + name: build("volume-" + name, FLAVOURS[name](pasted()))
                  for name in self.flavours}
        setups.update({"example-" + name: setup for name, setup in self.setups.items()})
        self.check_server_volumes(setups)

    def test_readme_fragment_pasted_into_two_sections(self):
        # The kit is included twice; the second section's check finds the
        # module the first installed, equal.
        text = pasted(sections=('Section "Install"', 'Section "Again"'))
        self.assertEqual(text.count(INCLUDE), 2)
        setups = {name: build("two-sections-" + name, FLAVOURS[name](text))
                  for name in self.flavours}
        self.check_cases(setups, FRESH_OLDER_NEWER)

    def test_readme_fragment_keeps_the_scripts_registers_and_stack(self):
        write = {"ansi": "FileWrite"}
        setups = {name: build("keeps-" + name, FLAVOURS[name](pasted(
            before=USERS_VALUES,
            after=LEFT_OF_THEM.replace("FileWriteUTF16LE", write.get(name, "FileWriteUTF16LE")))))
            for name in self.flavours}
        for flavour, setup in setups.items():
            for state in FRESH_OLDER_NEWER:
                with self.subTest(flavour=flavour, case=state.name):
                    self.use_case_dir(f"keeps-{flavour}-{state.name}")
                    self.expect(self.install(setup, state.installed, state.version), state)
                    self.assertEqual(self.answer(flavour), "zero|one|sentinel|(empty)")

    def test_the_pushed_words_read_as_the_programs(self):
        for flavour in self.flavours:
            setup = build("reporting-" + flavour, direct_call(flavour, CALL))
            root_name = "Korlam Sérver" if flavour == "ansi" else MIXED
            in_full = states("older_installed", "equal_installed", "newer_installed",
                             "fresh_machine")
            for state in in_full:
                root = "root" if state.installed else root_name
                with self.subTest(flavour=flavour, case=state.name):
                    self.use_case_dir(f"reporting-{flavour}-{state.name}")
                    self.assertEqual(self.install(setup, state.installed, state.version,
                                                  root).status, 0)
                    module_path = windows_path(os.path.join(self.case_dir, root, "system",
                                                            "korlam.nlm"))
                    words = state.line + (module_path if state.installed is None else "")
                    self.assertEqual(self.answer(flavour),
                                     f"{state.answer}|{words}|sentinel|")
            # The check alone reads the heads only and never holds the media.
            for state in MACHINE_STATES:
                if state in in_full:
                    continue
                with self.subTest(flavour=flavour, case=state.name):
                    self.use_case_dir(f"reporting-{flavour}-{state.name}")
                    run = self.install(setup, state.installed, state.version)
                    self.assertEqual((run.status, run.module), (0, state.installed))
                    answer = self.answer(flavour)
                    self.assertTrue(answer.startswith(f"{state.check_answer}|{state.check_line}")
                                    and answer.endswith("|sentinel|"), answer)

    def test_install_pushes_what_was_done(self):
        # The module file extracted as the kit extracts it; the words, then 1
        # (replaced), 0 or -1 (kept), or "error" with the error flag.
        call = ('InitPluginsDir\n  File "/oname=$PLUGINSDIR\\korlam.nlm" "korlam.nlm"\n  '
                'ClearErrors\n  ' + KIT_CALL)
        rebuilt = module(4, 3, 0)
        # Four in full, paths and all.
        cases = [("older", module(4, 2, 7), SHIPPED_VERSION, SHIPPED,
                  "1|1  install: installed 4.2.7 is older than 4.3.0; installed whole: 4.3.0|sentinel|"),
                 ("equal_rebuilt", rebuilt, SHIPPED_VERSION, rebuilt,
                  "0|0  equal: installed 4.3.0 is the same as 4.3.0; rebuilt: {module} is not the "
                  f"shipped module ({len(rebuilt)} bytes against {len(SHIPPED)}), so it is kept"
                  "|sentinel|"),
                 ("newer", module(4, 10, 0), SHIPPED_VERSION, module(4, 10, 0),
                  "-1|-1  keep: installed 4.10.0 is newer than 4.3.0|sentinel|"),
                 ("mismatched_pair", module(4, 2, 7), version_text(4, 3, 1), module(4, 2, 7),
                  # The kit's copy in $PLUGINSDIR, named as the user knows it.
                  "error|error: mismatched media: the module is 4.3.0 but korlam.ver names "
                  "4.3.1 (the module file korlam.nlm that this installer carries, the version "
                  "file {media}\\korlam.ver); a mismatched pair is never installed; the "
                  "installed module is as it was|sentinel|error flag")]
        for flavour in self.flavours:
            setup = build("install-call-" + flavour, direct_call(flavour, call))
            for state in MACHINE_STATES:
                with self.subTest(flavour=flavour, case=state.name):
                    self.use_case_dir(f"install-call-{flavour}-{state.name}")
                    run = self.install(setup, state.installed, state.version)
                    # The call alone: the script goes on whatever it pushed.
                    self.assertEqual(run.status, 0)
                    self.assertTrue(run.module == state.module_after(), state.name)
                    pushed, words, rest = self.answer(flavour).split("|", 2)
                    if state.fails:
                        self.assertEqual((pushed, rest), ("error", "sentinel|error flag"), words)
                        self.assertTrue(words.startswith("error: "), words)
                        self.assertIn(state.line, words)
                        self.assertTrue(words.endswith("; the installed module is as it was"),
                                        words)
                        continue
                    replaced = state.answer == 1 or bool(state.replaced)
                    self.assertEqual((pushed, rest), ("1" if replaced else str(state.answer),
                                                      "sentinel|"), words)
                    self.assertTrue(words.startswith(state.line), (words, state.line))
                    self.assertEqual(words.endswith("; installed whole: 4.3.0"), replaced, words)
            for name, installed, version, after, expected in cases:
                with self.subTest(flavour=flavour, case=name):
                    self.use_case_dir(f"install-call-{flavour}-{name}")
                    run = self.install(setup, installed, version)
                    self.assertEqual((run.status, run.module), (0, after))
                    answer = self.answer(flavour)
                    module_path = os.path.join(self.case_dir, "root", "system", "korlam.nlm")
                    self.assertEqual(answer, expected.format(
                        media=windows_path(self.media),
                        module=windows_path(module_path)))

    def answer(self, flavour="unicode"):
        """What the script wrote to answer.txt beside the installer, in UTF-16
        or the ANSI code page."""
        return self.answer_in(os.path.join(self.media, "answer.txt"), flavour)

    def test_folders_at_and_over_the_checks_limits_answer_as_the_program(self):
        # The root's limit is 494 units, the version folder's 501; a longer
        # one is refused, and named so in the words. Called directly, since
        # NSIS cannot start an installer from such a folder.
        cases = [("root_at_its_limit", 494, None, module(4, 2, 7)),
                 ("root_one_over", 495, None, module(4, 2, 7)),
                 ("media_at_its_limit", None, 501, module(4, 2, 7)),
                 ("media_one_over", None, 502, module(4, 2, 7)),
                 ("both_at_their_limits", 494, 501, module(4, 10, 0))]
        for flavour in self.flavours:
            for name, root_units, media_units, installed in cases:
                with self.subTest(flavour=flavour, case=name):
                    self.use_case_dir(f"long-{flavour}-{name}")
                    base = os.path.join(self.case_dir, "folders")
                    root = folder_of_length(base, root_units) if root_units else base
                    media = folder_of_length(base, media_units) if media_units else base
                    os.makedirs(os.path.join(root, "system"), exist_ok=True)
                    os.makedirs(media, exist_ok=True)
                    with open(os.path.join(root, "system", "korlam.nlm"), "wb") as f:
                        f.write(installed)
                    with open(os.path.join(media, "korlam.ver"), "wb") as f:
                        f.write(SHIPPED_VERSION)
                    root, media = windows_path(root) + "\\", windows_path(media) + "\\"
                    line = subprocess.run(["wine", PROGRAM, root, media], env=WINE_ENV,
                                          capture_output=True, stdin=subprocess.DEVNULL,
                                          timeout=120).stdout.decode().rstrip("\r\n")
                    self.assertIn(line.split()[0], ("1", "0", "-1"), line)
                    if root_units == 495:
                        self.assertIn("module root too long", line)
                    if media_units == 502:
                        self.assertIn("version folder too long", line)
                    setup = build(f"long-{flavour}-{name}",
                                  direct_call(flavour, f'nsVCheck::Check "{root}" "{media}"'))
                    self.media = os.path.dirname(setup)
                    self.assertEqual(wine_session.run(WINE_ENV, [setup]), 0)
                    self.assertEqual(self.answer(flavour), f"{line.split()[0]}|{line}|sentinel|")

    def test_install_takes_a_module_file_path_as_long_as_the_stack_holds(self):
        # NSIS's strings hold 1,023 units and their end: the plug-in takes a
        # module file path of as many whole, and installs from it.
        for flavour in self.flavours:
            with self.subTest(flavour=flavour):
                self.use_case_dir(f"long-module-file-{flavour}")
                base = os.path.join(self.case_dir, "shipped")
                folder = folder_of_length(base, 1023 - len("korlam.nlm"))
                os.makedirs(folder)
                source = os.path.join(folder, "korlam.nlm")
                self.assertEqual(len(windows_path(source)), 1023)
                with open(source, "wb") as f:
                    f.write(SHIPPED)
                root = os.path.join(self.case_dir, "root")
                media = os.path.join(self.case_dir, "media")
                os.makedirs(os.path.join(root, "system"))
                os.makedirs(media)
                with open(os.path.join(root, "system", "korlam.nlm"), "wb") as f:
                    f.write(module(4, 2, 7))
                with open(os.path.join(media, "korlam.ver"), "wb") as f:
                    f.write(SHIPPED_VERSION)
                call = (f'nsVCheck::Install "{windows_path(source)}" "{windows_path(root)}\\" '
                        f'"{windows_path(media)}\\"')
                setup = build(f"long-module-file-{flavour}", direct_call(flavour, call))
                self.media = os.path.dirname(setup)
                self.assertEqual(wine_session.run(WINE_ENV, [setup]), 0)
                self.assertEqual(self.answer(flavour),
                                 "1|1  install: installed 4.2.7 is older than 4.3.0; "
                                 "installed whole: 4.3.0|sentinel|")
                self.assertEqual(small_volume.module_in(os.path.join(root, "system")), SHIPPED)

    def test_a_call_that_did_not_happen_leaves_two_strings_and_the_error_flag(self):
        # One string: the plug-in pops it, finds no second, and leaves
        # "error" above its reason and nothing else.
        for flavour in self.flavours:
            with self.subTest(flavour):
                setup = build("error-path-" + flavour,
                              direct_call(flavour, 'nsVCheck::Check "C:\\"', sentinel=False))
                self.media = os.path.dirname(setup)
                self.assertEqual(wine_session.run(WINE_ENV, [setup]), 0)
                self.assertEqual(self.answer(flavour), "error|nsVCheck::Check takes two strings: the "
                                 "module root and the version folder|(empty)|error flag")

    def big_setup(self, flavour, name, shipped, lines=""):
        """The example for a flavour, carrying shipped, with lines at its
        start and an .onInstFailed that writes the words the kit stopped with to
        FAILED beside the setup."""
        text = example_text(SOURCE, SCRIPT).replace("Unicode true\n", "Unicode true\n" + lines)
        return build_example(f"{name}-{flavour}",
                             FLAVOURS[flavour](reporting_failure(text, flavour)), shipped=shipped)

    def test_a_copy_that_fails_part_way_leaves_the_module_and_the_next_run_repairs(self):
        # NSIS's File would cut the module at its first byte and leave it torn.
        for flavour in self.flavours:
            setup = self.big_setup(flavour, "big", small_volume.SHIPPED_BIG)
            with self.subTest(flavour):
                self.use_case_dir(f"full-{flavour}")
                root, self.media, _ = lay_out(self.case_dir, None, SHIPPED_VERSION, "root", "media")

                def install():
                    code, words = self.run_setup(setup, root, self.media)
                    return code, words or ""

                small_volume.check_copy_that_fails_then_succeeds(
                    self, os.path.join(root, "system"), install,
                    (ABORTED, "cannot write the copy"), 0)

    def test_a_setup_killed_while_copying_leaves_the_old_module(self):
        old = module(4, 2, 7)
        for flavour in self.flavours:
            # Stored, not compressed, and no CRC check: the copy is what takes time.
            setup = self.big_setup(flavour, "large", shipped_large(),
                                   "SetCompress off\nCRCCheck off\n")
            with self.subTest(flavour):
                self.use_case_dir(f"killed-{flavour}")
                root, media, target = lay_out(self.case_dir, old, SHIPPED_VERSION, "root", "media")
                shutil.copy(setup, os.path.join(media, "setup.exe"))
                destination = ("/D=" + windows_path(root)).split(" ")
                kill_while_copying(WINE_ENV, [os.path.join(media, "setup.exe"), "/S"] + destination,
                                   os.path.dirname(target))
                self.assertEqual(module_after(target), old)
                self.assertEqual(self.run_setup(setup, root, media)[0], 0)
                self.assertTrue(module_after(target) == shipped_large(), "not the whole new module")
                os.remove(setup)

    def answer_in(self, path, flavour):
        with open(path, "rb") as f:
            return f.read().decode(CODE_PAGES.get(flavour, "utf-16-le")).lstrip("\ufeff")

    def test_a_call_that_gives_no_answer_stops_the_installer(self):
        # A kit whose call passes one string, which the plug-in answers with
        # "error"; and a plug-in that Windows refuses to load, whose call
        # does not happen and leaves the folders on the stack, which the
        # recipe must not take for an answer.
        with open(KIT, encoding="utf-8") as f:
            kit = f.read()
        one_string = os.path.join(WORK, "one-string-vcheck.nsh")
        with open(one_string, "w", encoding="utf-8") as f:
            f.write(kit.replace(KIT_CALL, 'nsVCheck::Install "$INSTDIR\\"'))
        cases = [("one_string", {"kit": one_string}, module(4, 2, 7),
                  "nsVCheck::Install takes three strings"),
                 ("plugin_refused", {"plugins": REFUSING}, None,
                  "error: the nsVCheck plug-in did not run")]
        for flavour in self.flavours:
            for name, options, installed, words in cases:
                with self.subTest(flavour=flavour, case=name):
                    text = reporting_failure(example_text(SOURCE, SCRIPT), flavour)
                    setup = build_example(f"{name}-{flavour}", FLAVOURS[flavour](text), **options)
                    self.use_case_dir(f"{name}-{flavour}")
                    run = self.install(setup, installed, SHIPPED_VERSION)
                    self.assertEqual(run[:2], (ABORTED, installed))
                    self.assertTrue(run.answer.startswith(words), run.answer)

if __name__ == "__main__":
    SOURCE = sys.argv[1]
    if len(sys.argv) > 2:
        PLUGINS, REFUSING, WORK = (os.path.abspath(a) for a in sys.argv[2:5])
        ARCH, PROGRAM = sys.argv[5], os.path.abspath(sys.argv[6])
        KIT = os.path.join(os.path.abspath(SOURCE), "kits", "vcheck.nsh")
        WINE_ENV = wine_session.private_prefix(WORK)
    else:
        del Installers
    unittest.main(argv=[sys.argv[0], "-v"])
