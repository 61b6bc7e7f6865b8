"""Real NSIS installers that call the nsVCheck plug-in, built with makensis
and run silently under Wine against real folders; and the README's NSIS
fragment, which must be the tested script's recipe, word for word.

    python3 test_nsis_installer.py SOURCE_DIR [PLUGINS_DIR REFUSING_PLUGINS_DIR WORK_DIR [ARCH]]

Without a plug-in folder only the README fragment is compared. PLUGINS_DIR
holds Plugins/<target>/nsVCheck.dll as the release archive does;
REFUSING_PLUGINS_DIR the same layout with a plug-in that Windows refuses to
load. ARCH x86 (the default) builds the script as it stands, Unicode and
ANSI; x64 builds it for NSIS's amd64-unicode target, so that the recipe runs
where 32-bit programs cannot.
"""
import os
import shutil
import subprocess
import sys
import unittest

import wine_session
from installer_machine import (SHIPPED, SHIPPED_OLDER, SHIPPED_VERSION, SetupRuns, build_folder,
                               module, windows_path)
from recipe_text import example_text, expect_readme_block_is_recipe, readme_block
from records import MIXED

SOURCE = PLUGINS = REFUSING = WORK = WINE_ENV = None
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
BEGIN, END = "; --- vcheck recipe begin", "; --- vcheck recipe end"
CALL = 'nsVCheck::Check "$INSTDIR\\" "$EXEDIR\\"'
ABORTED = 2  # the exit code of an installer that the script aborted


class ReadmeFragment(unittest.TestCase):
    def test_readme_block_is_the_tested_recipe(self):
        expect_readme_block_is_recipe(self, SOURCE, "nsis", SCRIPT, BEGIN, END)


# Each product's uninstaller, as the example names it and as another product
# of the same script is made to.
UNINSTALLERS = {"A": "uninstall-korlam.exe", "A later": "uninstall-korlam.exe",
                "B": "uninstall-other.exe"}


def build(name, script, plugins=None, **shipped):
    """makensis in a folder of its own holding the plug-ins and the module."""
    folder = build_folder(WORK, name, {"Plugins": plugins or PLUGINS}, "setup.nsi",
                          script.replace('OutFile "korlam-setup.exe"', 'OutFile "setup.exe"'),
                          **shipped)
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", "setup.nsi"], cwd=folder,
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "setup.exe")


def products(text):
    """The life sequences' products from the example's text."""
    other = (text.replace(UNINSTALLERS["A"], UNINSTALLERS["B"])
             .replace("KorlamServerModule", "OtherProduct")
             .replace('Name "Korlam server module"', 'Name "Other product"'))
    assert other.count(UNINSTALLERS["B"]) == 1 and "OtherProduct" in other
    return {"A": text, "B": other, "A later": text}


def pasted():
    """The README's block pasted into a Section of a script of its own."""
    return ('Unicode true\nName "Pasted"\nOutFile "korlam-setup.exe"\n'
            'InstallDir "$PROGRAMFILES\\Pasted"\nSection\n'
            + readme_block(SOURCE, "nsis") + 'SectionEnd\n')


def reporting(text, flavour):
    """The script, writing what the plug-in pushed to answer.txt beside the
    installer: the result and the words, in UTF-16 or the ANSI code page."""
    write = "FileWrite" if flavour == "ansi" else "FileWriteUTF16LE"
    lines = ['FileOpen $2 "$EXEDIR\\answer.txt" w\n', f'{write} $2 "$0|$1"\n', 'FileClose $2\n']
    return text.replace(END + "\n", END + "\n" + "".join(lines))


def run(command):
    """A program under Wine, silently; its exit code."""
    return subprocess.run(["wine"] + command, env=WINE_ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=120).returncode


class Installers(SetupRuns, unittest.TestCase):
    """One installer per flavour, built once, run once per case."""

    @classmethod
    def setUpClass(cls):
        cls.work = WORK
        text = example_text(SOURCE, SCRIPT)
        assert "Unicode true\n" in text
        cls.flavours = ["amd64"] if ARCH == "x64" else ["unicode", "ansi"]
        cls.setups = {name: build(name, FLAVOURS[name](text)) for name in cls.flavours}
        # The flavour that a folder outside the ANSI code page can be given to.
        cls.unicode = cls.flavours[0]
        flavour = FLAVOURS[cls.unicode]
        cls.products = {
            product: build(f"product-{product}", flavour(script),
                           shipped=SHIPPED_OLDER if product == "A later" else SHIPPED)
            for product, script in products(text).items()}

    def run_setup(self, setup, root, media):
        shutil.copy(setup, os.path.join(media, "setup.exe"))
        # /D= must stand unquoted at the end of the command line, as it is
        # typed: Wine quotes an argument that holds a space, so the path goes
        # in pieces, which Wine joins with single spaces.
        destination = ("/D=" + windows_path(root)).split(" ")
        return run([os.path.join(media, "setup.exe"), "/S"] + destination)

    def uninstall(self, root, product):
        # _?= runs the uninstaller where it is, and waits for it, in place of
        # a copy in the temporary folder that the first one does not wait for.
        return run([os.path.join(root, UNINSTALLERS[product]), "/S",
                    "_?=" + windows_path(root)])

    def test_readme_fragment_pasted_in_folders_holding_the_hosts_syntax(self):
        setups = {name: build("pasted-" + name, FLAVOURS[name](pasted())) for name in self.flavours}
        self.check_syntax_folders(setups, WINE_ENV, CODE_PAGES)

    def test_the_pushed_words_read_as_the_programs(self):
        for flavour in self.flavours:
            setup = build("reporting-" + flavour,
                          FLAVOURS[flavour](reporting(example_text(SOURCE, SCRIPT), flavour)))
            encoding = CODE_PAGES.get(flavour, "utf-16-le")
            root_name = "Korlam Sérver" if flavour == "ansi" else MIXED
            cases = [("older", module(4, 2, 7), "root", "1|1  install: installed 4.2.7 is older than 4.3.0"),
                     ("newer", module(4, 10, 0), "root", "-1|-1  keep: installed 4.10.0 is newer than 4.3.0"),
                     ("fresh", None, root_name, "1|1  install: no installed module at {root}\\system\\korlam.nlm")]
            for name, installed, root, expected in cases:
                with self.subTest(flavour=flavour, case=name):
                    self.use_case_dir(f"reporting-{flavour}-{name}")
                    self.assertEqual(self.install(setup, installed, SHIPPED_VERSION, root)[0], 0)
                    with open(os.path.join(self.media, "answer.txt"), "rb") as f:
                        answer = f.read().decode(encoding).lstrip("\ufeff")
                    root_path = windows_path(os.path.join(self.case_dir, root))
                    self.assertEqual(answer, expected.format(root=root_path))

    def test_a_call_without_two_strings_stops_the_installer(self):
        one_string = example_text(SOURCE, SCRIPT).replace(CALL, 'nsVCheck::Check "$INSTDIR\\"')
        self.assertNotEqual(one_string, example_text(SOURCE, SCRIPT))
        for flavour in self.flavours:
            with self.subTest(flavour):
                setup = build("one-string-" + flavour, FLAVOURS[flavour](one_string))
                self.use_case_dir("one-string-" + flavour)
                installed = module(4, 2, 7)
                self.assertEqual(self.install(setup, installed, SHIPPED_VERSION),
                                 (ABORTED, installed))

    def test_a_plugin_that_cannot_be_loaded_stops_the_installer(self):
        # The call does not happen: the folders stay on the stack, and the
        # recipe must not take them for an answer.
        for flavour in self.flavours:
            with self.subTest(flavour):
                setup = build("refused-" + flavour,
                              FLAVOURS[flavour](example_text(SOURCE, SCRIPT)), REFUSING)
                self.use_case_dir("refused-" + flavour)
                self.assertEqual(self.install(setup, None, SHIPPED_VERSION), (ABORTED, None))


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    if len(sys.argv) > 2:
        PLUGINS, REFUSING, WORK = (os.path.abspath(a) for a in sys.argv[2:5])
        ARCH = sys.argv[5] if len(sys.argv) > 5 else "x86"
        WINE_ENV = wine_session.private_prefix(WORK)
    else:
        del Installers
    unittest.main(argv=[sys.argv[0], "-v"])
