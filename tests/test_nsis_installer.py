"""Real NSIS installers that call vcheckw.dll, built with makensis and run
silently under Wine against real folders; and the README's NSIS fragment,
which must be the tested script's recipe, word for word.

    python3 test_nsis_installer.py SOURCE_DIR [VCHECKW_DLL WORK_DIR [ARCH]]

Without a DLL only the README fragment is compared. ARCH x86 (the default)
builds the script as it stands, ANSI and Unicode, around the 32-bit DLL;
x64 builds it for NSIS's amd64-unicode target around the 64-bit DLL, so that
the recipe runs where 32-bit programs cannot.
"""
import os
import shutil
import subprocess
import sys
import unittest

import wine_session
from installer_machine import (FRESH_OLDER_NEWER, MACHINE_STATES, SHIPPED_VERSION, InstallerRuns,
                               build_folder, lay_out, module_after, not_a_dll, windows_path)
from recipe_text import example_text, readme_block, recipe

SOURCE = DLL = WORK = WINE_ENV = None
ARCH = "x86"
# The script as each flavour builds it.
FLAVOURS = {
    "unicode": lambda text: text,
    "ansi": lambda text: text.replace("Unicode true\n", "Unicode false\n"),
    "amd64": lambda text: text.replace("Unicode true\n", "Unicode true\nTarget amd64-unicode\n"),
}
SCRIPT = os.path.join("examples", "installers", "nsis", "korlam-setup.nsi")
BEGIN, END = "; --- vcheck recipe begin", "; --- vcheck recipe end"



class ReadmeFragment(unittest.TestCase):
    def test_readme_block_is_the_tested_recipe(self):
        self.assertEqual(readme_block(SOURCE, "nsis"),
                         recipe(example_text(SOURCE, SCRIPT), BEGIN, END))


def build(name, script, dll=None):
    """makensis in a folder of its own holding the DLL and the module."""
    folder = build_folder(WORK, name, dll or DLL, ARCH + "/vcheckw.dll")
    with open(os.path.join(folder, "setup.nsi"), "w", encoding="utf-8") as f:
        f.write(script.replace('OutFile "korlam-setup.exe"', 'OutFile "setup.exe"'))
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", "setup.nsi"], cwd=folder,
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "setup.exe")


class Installers(InstallerRuns, unittest.TestCase):
    """One installer per flavour, built once, run once per case."""

    @classmethod
    def setUpClass(cls):
        cls.work = WORK
        text = example_text(SOURCE, SCRIPT)
        assert "Unicode true\n" in text
        names = ["amd64"] if ARCH == "x64" else ["unicode", "ansi"]
        cls.setups = {name: build(name, FLAVOURS[name](text)) for name in names}
        # The flavour that a folder outside the ANSI code page can be given to.
        cls.unicode = names[0]

    def install(self, setup, installed, version, root_name="root", media_name="media"):
        """Lays out a machine, runs the installer silently, returns its exit
        code and the module's bytes afterwards (None when there is none)."""
        root, media, target = lay_out(self.case_dir, installed, version, root_name, media_name)
        shutil.copy(setup, os.path.join(media, "setup.exe"))
        # /D= must stand unquoted at the end of the command line, as it is
        # typed: Wine quotes an argument that holds a space, so the path goes
        # in pieces, which Wine joins with single spaces.
        destination = ("/D=" + windows_path(root)).split(" ")
        done = subprocess.run(
            ["wine", os.path.join(media, "setup.exe"), "/S"] + destination,
            env=WINE_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=120)
        return done.returncode, module_after(target)

    def test_each_machine_state(self):
        self.check_cases(self.setups, MACHINE_STATES)

    def test_folders_with_spaces_and_a_letter_of_the_ansi_code_page(self):
        self.check_cases(self.setups, FRESH_OLDER_NEWER, root_name="Program Files/Korlam Sérver",
                         media_name="Update Média")

    def test_unicode_installer_in_folders_no_code_page_spells(self):
        self.check_unspellable_folders(self.setups[self.unicode])

    def test_readme_fragment_pasted_into_a_section(self):
        skeleton = ('Unicode true\nName "Pasted"\nOutFile "korlam-setup.exe"\n'
                    'InstallDir "$PROGRAMFILES\\Pasted"\nSection\n'
                    + readme_block(SOURCE, "nsis") + 'SectionEnd\n')
        setup = build("pasted", FLAVOURS[self.unicode](skeleton))
        self.check_cases({"pasted": setup}, FRESH_OLDER_NEWER)

    def test_a_dll_that_cannot_be_called_fails_the_installer(self):
        setup = build("broken", FLAVOURS[self.unicode](example_text(SOURCE, SCRIPT)),
                      dll=not_a_dll(WORK))
        code, after = self.install(setup, None, SHIPPED_VERSION)
        # 2: the installation was aborted by the script.
        self.assertEqual((code, after), (2, None))


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    if len(sys.argv) > 2:
        DLL, WORK = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
        ARCH = sys.argv[4] if len(sys.argv) > 4 else "x86"
        WINE_ENV = wine_session.private_prefix(WORK)
    else:
        del Installers
    unittest.main(argv=[sys.argv[0], "-v"])
