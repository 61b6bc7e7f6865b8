"""The WiX example and the README's WiX block, each with the kit
vcheck.wxi, built into real MSI packages with wixl around the VCheck custom
action of vcheckca.dll, installed silently by Wine's msiexec against real
folders.

    python3 test_msi_package.py SOURCE_DIR [VCHECKCA_DLL ARCH WORK_DIR HOLD_OPEN]

Without a DLL only the README's WiX blocks are compared with the examples,
the v4 block with the WiX v4 example and the v3 block with the WiX v3 one,
whose lines they must be; that v4 example and its kit with the v3 ones that
the tests build, whose authoring they must say again; and the README's wixl
command with the script the archive holds. Where wixl is installed, the v3
block pasted into a package of its own is built, around a stand-in for the
DLL, and its tables are the example's.

ARCH is x86 or x64, the custom action's. wixl 0.101 does not take a
<Condition> inside a <Component>: the package is built without it, and the
condition the example gives is then written into the Component table with
msibuild; the tables are checked afterwards. The archive's wixl-vcheck.sh
does the same for a user: the archive's files laid out as unpacked, the
README's wixl command builds the example, and the package is installed.
"""
import ctypes
import glob
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
import xml.etree.ElementTree as ElementTree

import wine_session
from installer_machine import (FRESH_OLDER_NEWER, KEPT_DATE_NS, MACHINE_STATES, PRODUCTS,
                               SHIPPED, SHIPPED_VERSION, STATES, SYNTAX_STATES, TORN, TORN_AT,
                               InstallerRuns, lay_out, module, module_after, states,
                               windows_path)
from recipe_text import example_text, expect_archive_readme_gives_block, readme_block, readme_blocks
from records import module_bytes

# The archive's own list of the files it takes from the source tree.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from windows_archive import SOURCE_FILES  # noqa: E402

SOURCE = DLL = ARCH = WORK = WINE_ENV = PACKAGE = HOLD_OPEN = None
EXAMPLE = os.path.join("examples", "installers", "wix", "korlam.wxs")
EXAMPLE_V4 = os.path.join("examples", "installers", "wix", "korlam-v4.wxs")
KIT = os.path.join("kits", "vcheck.wxi")
KIT_V4 = os.path.join("kits", "vcheck-v4.wxi")
# Where the example lies in the release archive, whose root holds the kit
# and the script that builds a package with wixl.
ARCHIVED_EXAMPLE = "examples/wix/korlam.wxs"
WIXL_SCRIPT = "wixl-vcheck.sh"
# The folder a user unpacks the archive into: spaces, the shell's and the
# hosts' syntax, and a letter outside the BMP.
UNPACKED = "vcheck 1.6.0 #2 [x] 100% it's $HOME \U0001d11e"
WIX = "{http://schemas.microsoft.com/wix/2006/wi}"
ERROR_INSTALL_FAILURE = 1603
# msidbComponentAttributesPermanent: no uninstall removes the component;
# msidbComponentAttributesTransitive: its condition is asked again on reinstall.
PERMANENT, TRANSITIVE = 0x10, 0x40


def authoring(path):
    """What a package's source or a kit says, in WiX v3's schema or v4's, in
    one form: v3's conditions in inner text or a Condition child, BinaryKey,
    Product and InstallScope read as v4's attributes and names."""
    root = ElementTree.fromstring(example_text(SOURCE, path))
    ns = root.tag[:root.tag.index("}") + 1]
    renamed = {"BinaryKey": "BinaryRef", "InstallScope": "Scope"}

    def attributes(element):
        found = {renamed.get(name, name): value for name, value in element.attrib.items()}
        child = element.find(f"{ns}Condition")
        condition = child.text if child is not None else (element.text or "").strip()
        if condition:
            found["Condition"] = condition
        return found

    def each(tag, within=root):
        return [attributes(element) for element in within.iter(ns + tag)]

    package = {}
    for part in each("Product") + each("Package"):
        package.update(part)
    package.pop("Id", None)  # v3's Product Id="*": v4 makes a product code by itself
    parents = {child: parent for parent in root.iter() for child in parent}
    component = next(root.iter(ns + "Component"), None)
    folders, folder = [], parents.get(component)
    while folder is not None and folder.get("Id") not in (None, "TARGETDIR"):
        folders.insert(0, (folder.get("Id"), folder.get("Name")))
        folder = parents.get(folder)
    sequence = next(root.iter(ns + "InstallExecuteSequence"), [])
    return {
        "package": package, "upgrade": each("MajorUpgrade"), "media": each("Media"),
        "folders": folders, "component": attributes(component) if component is not None else {},
        "files": each("File", component) if component is not None else [],
        "removals": each("RemoveFile", component) if component is not None else [],
        "features": each("Feature") + each("ComponentRef"), "binaries": each("Binary"),
        "actions": each("CustomAction"),
        "sequence": [(child.tag[len(ns):], attributes(child)) for child in sequence],
    }


def readme_wix_blocks():
    """The README's WiX blocks by the kit each includes: one for the v4 kit,
    one for the v3 kit, and no other."""
    blocks = readme_blocks(SOURCE, "xml")
    by_kit = {}
    for block in blocks:
        kits = re.findall(r"<\?include (\S+) \?>", block)
        assert len(kits) == 1, f"a README WiX block includes one kit: {block}"
        by_kit[kits[0]] = block
    assert len(blocks) == 2 and set(by_kit) == {os.path.basename(KIT), os.path.basename(KIT_V4)}, \
        f"the README has one xml block for each kit: {sorted(by_kit)}"
    return by_kit


def code_lines(block):
    """The lines of a block that are not XML comments, stripped."""
    return [line.strip() for line in block.splitlines()
            if line.strip() and not line.strip().startswith("<!--")]


class ReadmeFragment(unittest.TestCase):
    def test_each_readme_block_is_three_lines_of_its_example(self):
        # The kit is named by its path there, by its name in the README.
        blocks = readme_wix_blocks()
        for kit, path in [(KIT_V4, EXAMPLE_V4), (KIT, EXAMPLE)]:
            with self.subTest(kit):
                lines = code_lines(blocks[os.path.basename(kit)])
                self.assertEqual(len(lines), 3, lines)
                example = code_lines(example_text(SOURCE, path))
                for line in lines:
                    if line.startswith("<?include "):
                        self.assertIn(f"<?include ../../{line.split()[1]} ?>", example)
                    else:
                        self.assertIn(line, example)

    @unittest.skipUnless(shutil.which("wixl") and shutil.which("msibuild")
                         and shutil.which("msiinfo"), "no wixl, msibuild and msiinfo (msitools)")
    def test_the_v3_block_pasted_into_a_package_builds_as_the_example(self):
        # Without the suite's DLL: wixl only stores the DLL's bytes.
        with tempfile.TemporaryDirectory() as work:
            dll = os.path.join(work, "stand-in.dll")
            with open(dll, "wb") as f:
                f.write(b"MZ not a custom action")
            pasted = wixl_build(os.path.join(work, "pasted"), "pasted.wxs", pasted_package(),
                                dll=dll, arch="x86")
            example = wixl_build(os.path.join(work, "example"), ARCHIVED_EXAMPLE,
                                 example_text(SOURCE, EXAMPLE), dll=dll, arch="x86")
            components = {row[0]: row for row in table(pasted, "Component")}
            self.assertEqual(components["VCheckModule"][4], 'VCHECK_RESULT = "1"')
            self.assertEqual(int(components["VCheckModule"][3]) & (PERMANENT | TRANSITIVE),
                             PERMANENT)
            self.assertIn(["Everything", "VCheckModule"], table(pasted, "FeatureComponents"))
            # (Binary aside: msiinfo exports its streams into the current folder.)
            for name in ("Component", "RemoveFile", "File", "CustomAction"):
                with self.subTest(name):
                    self.assertEqual(sorted(table(pasted, name)), sorted(table(example, name)))
            # The kit's actions as the example sequences them (which also
            # upgrades), the check before CostFinalize.
            sequences = [{row[0]: row for row in table(package, "InstallExecuteSequence")}
                         for package in (pasted, example)]
            kit_actions = [{a: row for a, row in s.items() if a.startswith("VCheck")}
                           for s in sequences]
            self.assertIn("VCheck", kit_actions[0])
            self.assertEqual(kit_actions[0], kit_actions[1])
            self.assertLess(int(sequences[0]["VCheck"][2]), int(sequences[0]["CostFinalize"][2]))

    def test_the_v4_example_and_kit_say_what_the_tested_v3_ones_do(self):
        kit_v3, kit_v4 = authoring(KIT), authoring(KIT_V4)
        self.assertEqual(kit_v3["component"]["Condition"], 'VCHECK_RESULT = "1"')
        self.assertEqual(kit_v3["component"]["Permanent"], "yes")
        self.assertEqual(len(kit_v3["sequence"]), 6)
        self.assertEqual(kit_v4, kit_v3)
        self.assertEqual(authoring(EXAMPLE_V4), authoring(EXAMPLE))

    def test_the_wixl_command_names_the_archives_script_from_the_example(self):
        # Run in the example's folder of the archive, on the example itself.
        words = readme_block(SOURCE, "shell").split()
        self.assertEqual(len(words), 4, words)
        self.assertEqual((words[0], words[2:]), ("sh", ["korlam.wxs", "korlam.msi"]))
        script = os.path.normpath(os.path.join(os.path.dirname(ARCHIVED_EXAMPLE), words[1]))
        self.assertEqual(script, WIXL_SCRIPT)
        self.assertIn((WIXL_SCRIPT, os.path.join("kits", WIXL_SCRIPT)), SOURCE_FILES)
        self.assertIn((ARCHIVED_EXAMPLE, EXAMPLE), SOURCE_FILES)
        expect_archive_readme_gives_block(self, SOURCE, "shell")

    def test_every_id_the_kit_takes_starts_with_vcheck(self):
        for kit in (KIT, KIT_V4):
            ids = re.findall(r'\bId="([^"]+)"', example_text(SOURCE, kit))
            taken = [i for i in ids if i != "INSTALLDIR"]
            self.assertTrue(taken and all(i.startswith("VCheck") for i in taken), taken)


def sql(package, *queries):
    for query in queries:
        subprocess.run(["msibuild", package, "-q", query], check=True)


def table(package, name):
    """The rows of a table, as msiinfo exports them, past its three header lines."""
    out = subprocess.run(["msiinfo", "export", package, name], check=True,
                         capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()[3:]]


def component_tables(text, package):
    """What wixl 0.101 cannot take from the example: the module's component
    with its condition and its Permanent attribute, and its RemoveFile rows,
    as SQL for msibuild."""
    root = ElementTree.fromstring(text)
    directory = next(d for d in root.iter(f"{WIX}Directory") if d.find(f"{WIX}Component") is not None)
    component = directory.find(f"{WIX}Component")
    name = component.get("Id")
    attributes = int({row[0]: row for row in table(package, "Component")}[name][3])
    if component.get("Permanent") == "yes":
        attributes |= PERMANENT
    queries = [f"UPDATE Component SET Condition = '{component.find(f'{WIX}Condition').text}', "
               f"Attributes = {attributes} WHERE Component = '{name}'"]
    modes = {"install": 1, "uninstall": 2, "both": 3}
    for removal in component.findall(f"{WIX}RemoveFile"):
        queries.append("INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, "
                       "`DirProperty`, `InstallMode`) VALUES ("
                       f"'{removal.get('Id')}', '{name}', '{removal.get('Name')}', "
                       f"'{directory.get('Id')}', {modes[removal.get('On')]})")
    return queries


def for_wixl(kit_text):
    """The kit without what wixl 0.101 cannot take, which component_tables
    then writes into the package."""
    lines = kit_text.splitlines(keepends=True)
    text = "".join(l for l in lines if "<Condition>" not in l and "<RemoveFile " not in l)
    return re.sub(r'\s+Permanent="yes"', "", text)


def wixl_build(folder, script_name, script, shipped=SHIPPED, kit=None, dll=None, arch=None):
    """A fresh folder laid out as the release archive, with the kit (or that
    text in its place) at its root, the script at script_name and the module
    and vcheckca.dll (DLL, or dll) beside it; the script built with wixl for
    ARCH (or arch) and completed with msibuild. Returns the package, or
    raises CalledProcessError when wixl refuses the script."""
    shutil.rmtree(folder, ignore_errors=True)
    script_dir = os.path.dirname(os.path.join(folder, script_name))
    os.makedirs(script_dir)
    kit = kit or example_text(SOURCE, KIT)
    with open(os.path.join(folder, os.path.basename(KIT)), "w", encoding="utf-8") as f:
        f.write(for_wixl(kit))
    with open(os.path.join(folder, script_name), "w", encoding="utf-8") as f:
        f.write(script)
    shutil.copy(dll or DLL, os.path.join(script_dir, "vcheckca.dll"))
    with open(os.path.join(script_dir, "korlam.nlm"), "wb") as f:
        f.write(shipped)
    subprocess.run(["wixl", "-a", arch or ARCH, "-o", "korlam.msi", os.path.basename(script_name)],
                   cwd=script_dir, check=True, stderr=subprocess.PIPE)
    package = os.path.join(script_dir, "korlam.msi")
    sql(package, *component_tables(kit, package))
    return package


def unpacked_archive(folder):
    """The release archive's files as a user has them in folder: those it
    takes from the source tree, where it puts them, and ARCH's vcheckca.dll
    in ARCH/."""
    shutil.rmtree(folder, ignore_errors=True)
    for target, origin in SOURCE_FILES:
        os.makedirs(os.path.dirname(os.path.join(folder, target)), exist_ok=True)
        shutil.copy(os.path.join(SOURCE, origin), os.path.join(folder, target))
    os.makedirs(os.path.join(folder, ARCH))
    shutil.copy(DLL, os.path.join(folder, ARCH, "vcheckca.dll"))
    return folder


def readme_wixl_command():
    """The README's one command for wixl, as written, then -a x64 for the
    x64 custom action, as the README says."""
    command = readme_block(SOURCE, "shell").strip()
    assert "\n" not in command, command
    return command + (" -a x64" if ARCH == "x64" else "")


def wixl_in_archive(name, example=None):
    """The archive's example (or that text in its place) built as the README
    tells a user: in examples/wix of the unpacked archive, ARCH's
    vcheckca.dll and the module copied beside it, by the README's command.
    Returns the finished run and where its package would be."""
    top = unpacked_archive(os.path.join(WORK, name, UNPACKED))
    folder = os.path.dirname(os.path.join(top, ARCHIVED_EXAMPLE))
    if example is not None:
        with open(os.path.join(top, ARCHIVED_EXAMPLE), "w", encoding="utf-8") as f:
            f.write(example)
    shutil.copy(os.path.join(top, ARCH, "vcheckca.dll"), folder)
    with open(os.path.join(folder, "korlam.nlm"), "wb") as f:
        f.write(SHIPPED)
    # The work folder lies beside the package, whatever the temporary folder.
    env = dict(os.environ, TMPDIR=os.path.join(WORK, name, "no temporary folder"))
    done = subprocess.run(["sh", "-c", readme_wixl_command()], cwd=folder, capture_output=True,
                          text=True, env=env)
    assert not glob.glob(os.path.join(folder, ".wixl-vcheck.*")), os.listdir(folder)
    return done, os.path.join(folder, "korlam.msi")


ARCHIVE_PACKAGE = []


def archive_package():
    """The package of the archive's example, built once as a user builds it."""
    if not ARCHIVE_PACKAGE:
        done, package = wixl_in_archive("archive")
        assert done.returncode == 0, done.stdout + done.stderr
        ARCHIVE_PACKAGE.append(package)
    return ARCHIVE_PACKAGE[0]


def build_package(name="build", shipped=SHIPPED, version=None):
    """The example as wixl takes it, carrying that module (as that product
    version), then completed with msibuild."""
    text = example_text(SOURCE, EXAMPLE)
    if version:
        text = text.replace('Version="4.3.0"', f'Version="{version}"')
    return wixl_build(os.path.join(WORK, name), ARCHIVED_EXAMPLE, text, shipped)


# A package of its own around the README's block, as a user starts one.
BARE_PACKAGE = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Pasted" Language="1033" Version="1.0.0" Manufacturer="Someone"
           UpgradeCode="0D5E6F70-1A2B-4C3D-8E9F-A0B1C2D3E4F5">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Media Id="1" Cabinet="pasted.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Pasted" />
      </Directory>
    </Directory>
IN_THE_PACKAGE
    <Feature Id="Everything" Level="1">
IN_A_FEATURE
    </Feature>
  </Product>
</Wix>
"""


def pasted_package(times=1):
    """The README's WiX v3 block, which wixl builds, pasted into
    BARE_PACKAGE, the part for the package that many times."""
    block = readme_wix_blocks()[os.path.basename(KIT)]
    package_part, feature_part = block.split("<!-- In a Feature: -->\n")
    return (BARE_PACKAGE.replace("IN_THE_PACKAGE\n", package_part * times)
            .replace("IN_A_FEATURE\n", feature_part))


def msiexec(log, action, *properties):
    """msiexec silently on that action, logging to log, with those property
    settings; its exit status. Wine's msiexec now and then stops before it
    opens its log, the package untouched: such a run is made again."""
    if os.path.exists(log):
        os.remove(log)
    for _ in range(3):
        status = wine_session.run(WINE_ENV, ["msiexec", *action, "/qn", "/l*v",
                                             windows_path(log), *properties])
        if os.path.exists(log):
            return status
        time.sleep(1)
    raise AssertionError(f"msiexec exited {status} three times without writing {log}")


def long_folder(base, units):
    """A Windows folder below base, named in ASCII, that is units UTF-16
    units long with its final backslash; made on disk."""
    folder = base
    while len(windows_path(folder)) + 1 < units:
        # Each name adds a backslash and itself: never leave 1 unit over.
        need = units - len(windows_path(folder)) - 1
        take = min(need - 1, 200)
        if need - take - 1 == 1:
            take -= 1
        folder = os.path.join(folder, "d" * take)
    os.makedirs(folder, exist_ok=True)
    assert len(windows_path(folder)) + 1 == units, (units, folder)
    return windows_path(folder) + "\\"


def cabinet_of(package):
    """The bytes of the package's embedded cabinet."""
    return subprocess.run(["msiinfo", "extract", package, "korlam.cab"], check=True,
                          capture_output=True).stdout


def first_data(cabinet):
    """Where the cabinet's first data block starts: its first folder's."""
    return struct.unpack_from("<I", cabinet, 36)[0]


def first_block_end(cabinet):
    """Where its first data block ends: cut there, the cabinet gives the
    module's first 32768 bytes, its head among them, and no more."""
    start = first_data(cabinet)
    return start + 8 + struct.unpack_from("<H", cabinet, start + 4)[0]


def with_cabinet(make):
    """A change to a package: its cabinet stream replaced by make(cabinet)."""
    def change(package):
        path = os.path.join(os.path.dirname(package), "changed.cab")
        with open(path, "wb") as f:
            f.write(make(cabinet_of(package)))
        subprocess.run(["msibuild", package, "-a", "korlam.cab", path], check=True)
    return change


def with_sql(*queries):
    return lambda package: sql(package, *queries)


# Packages whose module cannot be read from their media: the change to the
# package, and the words that say why.
CABINET_FAULTS = [
    ("cabinet_beside_the_package_missing", with_sql("UPDATE Media SET Cabinet = 'korlam.cab'"),
     "its cabinet korlam.cab cannot be opened at Z:"),
    ("no_cabinet", with_sql("UPDATE Media SET Cabinet = ''"),
     "the Media row of VCheckKorlamNlm names no cabinet: the file is not in the package"),
    ("no_stream_of_its_name", with_sql("UPDATE Media SET Cabinet = '#gone.cab'"),
     "it holds no stream gone.cab for its cabinet"),
    ("not_a_cabinet", with_cabinet(lambda cab: b"not a cabinet " * 16),
     "cabinet.dll cannot read its cabinet korlam.cab: it is not a cabinet"),
    ("cut_before_its_data", with_cabinet(lambda cab: cab[:first_data(cab)]),
     "cabinet.dll cannot read its cabinet korlam.cab: it is corrupt"),
    ("another_file_in_it",
     with_cabinet(lambda cab: cab.replace(b"VCheckKorlamNlm\0", b"VCheckKorlamNlX\0")),
     "its cabinet korlam.cab holds no file VCheckKorlamNlm"),
]


# A module whose 200 KB after its record no cabinet squeezes: its cabinet
# stream runs far past the 32 KiB that the action holds of it at a time.
INCOMPRESSIBLE = module_bytes(4, 3, 0, b"MZ shipped module ",
                              random.Random(430).randbytes(200_000))
# The machines it meets, each held to its bytes: a tear past the first
# window, and a rebuild that differs in the last byte alone.
INCOMPRESSIBLE_STATES = [
    STATES["fresh_machine"], STATES["older_installed"],
    STATES["torn_prefix"]._replace(installed=INCOMPRESSIBLE[:TORN_AT]),
    STATES["whole_equal"]._replace(installed=INCOMPRESSIBLE),
    STATES["rebuilt_of_the_same_size"]._replace(installed=INCOMPRESSIBLE[:-1] + b"!",
                                                 version=SHIPPED_VERSION),
]


def with_second_media(cabinet, *queries):
    """A change to a package: a stream other.cab holding cabinet, and those
    queries, which give it a Media row of its own."""
    def change(package):
        path = os.path.join(os.path.dirname(package), "other.cab")
        with open(path, "wb") as f:
            f.write(cabinet)
        subprocess.run(["msibuild", package, "-a", "other.cab", path], check=True)
        sql(package, *queries)
    return change


# What a package's media holds beside it, for packages that keep the module
# outside themselves: {package: {path on the media: bytes}}.
MEDIA_FILES = {}


def set_word_count(package, value):
    """The package's Summary Information Word Count, which msibuild cannot
    write, set through msitools' own libmsi."""
    msi = ctypes.CDLL("libmsi.so.0")
    gobject = ctypes.CDLL("libgobject-2.0.so.0")
    msi.libmsi_database_new.restype = msi.libmsi_summary_info_new.restype = ctypes.c_void_p
    msi.libmsi_database_new.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.c_char_p,
                                        ctypes.c_void_p]
    msi.libmsi_summary_info_new.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p]
    msi.libmsi_summary_info_set_int.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_void_p]
    for name in ("libmsi_summary_info_persist", "libmsi_database_commit"):
        getattr(msi, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    gobject.g_object_unref.argtypes = [ctypes.c_void_p]
    # LIBMSI_DB_FLAGS_TRANSACT, and the Word Count's property id, 15.
    database = msi.libmsi_database_new(package.encode(), 4, None, None)
    summary = msi.libmsi_summary_info_new(database, 1, None)
    done = (msi.libmsi_summary_info_set_int(summary, 15, value, None) and
            msi.libmsi_summary_info_persist(summary, None) and
            msi.libmsi_database_commit(database, None))
    gobject.g_object_unref(summary)
    gobject.g_object_unref(database)
    assert done, package


def word_count(package):
    out = subprocess.run(["msiinfo", "suminfo", package], check=True, capture_output=True,
                         text=True).stdout
    return int(re.search(r"^Source: (\d+)", out, re.M).group(1))


def layout_package(name, text, kit=None, media=None, queries=(), words=None):
    """The example as text says it (with that kit text) built with wixl, then
    those queries run on it, its Word Count set to words where given; media
    ({path on the media: bytes}) lies beside each copy of it."""
    package = wixl_build(os.path.join(WORK, name), ARCHIVED_EXAMPLE, text, kit=kit)
    sql(package, *queries)
    if words is not None:
        set_word_count(package, words)
    MEDIA_FILES[package] = media or {}
    return package


def external_cabinet_package():
    """The example with its cabinet beside the package (EmbedCab="no"): wixl
    names the cabinet and writes none, so the embedded one's bytes lie there."""
    text = example_text(SOURCE, EXAMPLE).replace('EmbedCab="yes"', 'EmbedCab="no"')
    return layout_package("external-cabinet", text, media={"korlam.cab": cabinet_of(PACKAGE)})


def uncompressed_package(name, tree, queries=(), words=0):
    """The example with Compressed="no" and its module at tree on the media:
    wixl takes no uncompressed package, so the one it built loses its
    cabinet and its Word Count's compressed bit."""
    text = example_text(SOURCE, EXAMPLE).replace('Compressed="yes"', 'Compressed="no"')
    queries = ("UPDATE Media SET Cabinet = ''",
               "DELETE FROM `_Streams` WHERE `Name` = 'korlam.cab'") + tuple(queries)
    return layout_package(name, text, media={tree: SHIPPED}, queries=queries, words=words)


# The kit's ids as the 1.4.0 recipe, which a package held itself, named them.
OLDER_RECIPE_IDS = {"VCheckModule": "KorlamModule", "VCheckKorlamNlm": "KorlamNlm",
                    "VCheckOlderKorlamNlm": "OlderKorlamNlm", "VCheckSystemDir": "SYSTEMDIR"}


def own_component_package(name, also=""):
    """A package of the older form: the module in a component of its own Id,
    and also those components (WiX v3 text inside INSTALLDIR) in its feature."""
    kit, text = example_text(SOURCE, KIT), example_text(SOURCE, EXAMPLE)
    for kit_id, own_id in OLDER_RECIPE_IDS.items():
        kit = kit.replace(f'Id="{kit_id}"', f'Id="{own_id}"')
        text = text.replace(f'Id="{kit_id}"', f'Id="{own_id}"')
    if also:
        text = text.replace('<Directory Id="INSTALLDIR" Name="Korlam" />',
                            f'<Directory Id="INSTALLDIR" Name="Korlam">{also}</Directory>')
        refs = "".join(f'<ComponentRef Id="{i}" />'
                       for i in re.findall(r'<Component Id="([^"]+)"', also))
        text = text.replace('<ComponentRef Id="KorlamModule" />',
                            '<ComponentRef Id="KorlamModule" />' + refs)
    return layout_package(name, text, kit=kit)


def new_guid():
    return "{" + str(uuid.uuid4()).upper() + "}"


def renamed_copy(package, into, properties=None):
    """The package as a new product, so that each case is a first install;
    with properties ({name: value}) set in its Property table."""
    copy = os.path.join(into, "korlam.msi")
    shutil.copy(package, copy)
    for path, data in MEDIA_FILES.get(package, {}).items():
        os.makedirs(os.path.dirname(os.path.join(into, path)), exist_ok=True)
        with open(os.path.join(into, path), "wb") as f:
            f.write(data)
    properties = dict({"ProductCode": new_guid()}, **(properties or {}))
    for name, value in properties.items():
        sql(copy, f"DELETE FROM Property WHERE Property = '{name}'",
            f"INSERT INTO Property (Property, Value) VALUES ('{name}', '{value}')")
    if "UpgradeCode" in properties:
        sql(copy, f"UPDATE Upgrade SET UpgradeCode = '{properties['UpgradeCode']}'")
    subprocess.run(["msibuild", copy, "-s", "Korlam server module", "Example",
                    ("x64" if ARCH == "x64" else "Intel") + ";1033", new_guid()], check=True)
    return copy


class Tables(unittest.TestCase):
    """The built package is the example: what wixl left out is in, and every
    action sits before CostFinalize, where the component condition is read."""

    def test_condition_property_and_sequence(self):
        package = PACKAGE
        components = {row[0]: row for row in table(package, "Component")}
        self.assertEqual(components["VCheckModule"][4], 'VCHECK_RESULT = "1"')
        self.assertEqual(int(components["VCheckModule"][3]) & (PERMANENT | TRANSITIVE), PERMANENT)
        self.assertEqual(components["VCheckModule"][1], "{0B7E5D2C-8A41-4F63-B1D9-5E2A7C4F9036}")
        # Replacing is the module component's own affair, never a package-wide mode.
        self.assertNotIn("REINSTALLMODE", [row[0] for row in table(package, "Property")])
        self.assertEqual(table(package, "RemoveFile"),
                         [["VCheckOlderKorlamNlm", "VCheckModule", "korlam.nlm",
                           "VCheckSystemDir", "1"]])
        sequence = {row[0]: (row[1], int(row[2])) for row in table(package, "InstallExecuteSequence")}
        order = ["CostInitialize", "ResolveSource", "FileCost", "VCheckDefaultInstallDir",
                 "VCheckSetModuleRoot", "VCheckSetVersionDir", "VCheck", "CostFinalize",
                 "VCheckRepair", "InstallValidate"]
        self.assertEqual(sorted(order, key=lambda a: sequence[a][1]), order)
        # The first install checks before the component's condition is read,
        # a repair once the component's state and folder are known.
        self.assertEqual(sequence["VCheck"][0], "NOT Installed")
        self.assertEqual(sequence["VCheckRepair"][0], "Installed AND REINSTALL")
        self.assertEqual(sequence["ResolveSource"][0], "NOT Installed OR REINSTALL")
        actions = {row[0]: row for row in table(package, "CustomAction")}
        self.assertEqual(actions["VCheckRepair"][1:4], actions["VCheck"][1:4])
        # Type 1 (a function in a DLL from the Binary table), immediate, checked.
        self.assertEqual(int(actions["VCheck"][1]) & 0x7ff, 1)
        self.assertEqual(actions["VCheck"][2:4], ["VCheckDll", "VCheck"])
        self.assertEqual(actions["VCheckSetVersionDir"][2:4], ["VCHECK_VERSION_DIR", "[SourceDir]"])
        self.assertEqual(actions["VCheckSetModuleRoot"][2:4], ["VCHECK_MODULE_ROOT", "[INSTALLDIR]"])
        self.assertEqual(actions["VCheckDefaultInstallDir"][2:4],
                         ["INSTALLDIR", "[ProgramFilesFolder]Korlam\\"])

    def test_the_archives_command_builds_the_package_the_tests_build(self):
        # What wixl drops, the script writes back: the condition, Permanent
        # and the RemoveFile row, and nothing else differs.
        package = archive_package()
        components = {row[0]: row for row in table(package, "Component")}
        self.assertEqual(components["VCheckModule"][4], 'VCHECK_RESULT = "1"')
        self.assertEqual(int(components["VCheckModule"][3]) & (PERMANENT | TRANSITIVE), PERMANENT)
        self.assertEqual(table(package, "RemoveFile"),
                         [["VCheckOlderKorlamNlm", "VCheckModule", "korlam.nlm",
                           "VCheckSystemDir", "1"]])
        for name in ("Component", "RemoveFile", "File", "Directory", "Feature",
                     "FeatureComponents", "Media", "Upgrade", "Binary", "CustomAction",
                     "InstallExecuteSequence", "InstallUISequence", "LaunchCondition"):
            with self.subTest(name):
                self.assertEqual(sorted(table(package, name)), sorted(table(PACKAGE, name)))

    def test_the_archives_command_refuses_a_package_without_the_kit_once(self):
        # Neither left half-built nor built around a kit it cannot complete.
        example = example_text(SOURCE, EXAMPLE)
        include = "<?include ../../vcheck.wxi ?>\n"
        self.assertIn(include, example)
        for name, text, times in [("twice", example.replace(include, include * 2), 2),
                                  ("without_it", example.replace(include, ""), 0)]:
            with self.subTest(name):
                done, package = wixl_in_archive("refused-" + name, text)
                self.assertNotEqual(done.returncode, 0, done.stderr)
                self.assertFalse(os.path.exists(package))
                self.assertIn(f"{times} times; include this release's vcheck.wxi once",
                              done.stderr)

    def test_the_kit_included_twice_is_refused(self):
        # Its ids twice: wixl stops, as WiX does.
        with self.assertRaises(subprocess.CalledProcessError) as refused:
            wixl_build(os.path.join(WORK, "twice"), "pasted.wxs", pasted_package(times=2))
        self.assertFalse(os.path.exists(os.path.join(WORK, "twice", "korlam.msi")))
        self.assertTrue(refused.exception.stderr)


# REINSTALLMODE of a repair: "a" rewrites every file, "e" an equal one, "o"
# (the default) an older one.
REINSTALL_MODES = ["amus", "emus", "omus"]

# What every layout of the package meets: its module installed, replaced
# where torn, held byte for byte where whole, its head held to korlam.ver.
LAYOUT_STATES = states("fresh_machine", "older_installed", "torn_prefix", "whole_equal",
                       "rebuilt_of_the_same_size", "newer_installed", "mismatched_pair_over_older")


class Installs(InstallerRuns, unittest.TestCase):
    """The shared cases as a package meets them, the action's log line as
    the answer; and the package's own: the README's block in a package of
    its own, a bundle's properties, the folder's separator, the default
    folder, and folders the check cannot take."""

    # Wine's msi doubles the final backslash of a folder holding the hosts'
    # syntax when it formats [INSTALLDIR]; Windows reads "\\" as "\".
    squeeze_backslashes = False

    @classmethod
    def setUpClass(cls):
        cls.work = WORK
        cls.setups = {"example": PACKAGE}
        cls.unicode = "example"
        # A later release is the example as the next product version.
        cls.packages = {p.name: build_package("build-" + p.name.replace(" ", "-"), p.ships, "4.4.0")
                        if p.later else PACKAGE for p in PRODUCTS.values()}

    def run_setup(self, package, root, media, root_given=True, root_end="\\", properties=(),
                  volume=None, change=None):
        """msiexec silently on a copy of the package in media, INSTALLDIR the
        root (ending in root_end) or, with volume, a drive root or a share of
        wine_session.SERVER_VOLUMES mapped to it, the copy given change(copy)
        first where change is given; its status and answer."""
        copy = renamed_copy(package, media)
        if change:
            change(copy)
        log = os.path.join(media, "install.log")
        root_path = windows_path(root) + root_end
        if volume:
            root_path = wine_session.map_volume(self, WINE_ENV, volume, root)
        given = ["INSTALLDIR=" + root_path] if root_given else []
        status = msiexec(log, ["/i", windows_path(copy)], *given, *properties)
        return status, self.logged_answer(log)

    def logged_answer(self, log):
        """The action's one line in the log, past "vcheck: "; an answer is
        held to VCHECK_RESULT as the log's last word on the properties gives
        it: its number, or 1 for a torn equal module, which the package's
        replaces."""
        with open(log, "rb") as f:
            text = f.read().decode("utf-8", errors="replace")
        lines = [l[len("vcheck: "):] for l in text.splitlines() if l.startswith("vcheck: ")]
        self.assertEqual(len(lines), 1, lines)
        answer = lines[0]
        if self.squeeze_backslashes:
            answer = re.sub(r"\\+", r"\\", answer)
        number = answer.split()[0]
        if number in ("1", "0", "-1"):
            torn = number == "0" and "; torn: " in answer
            if torn:
                self.assertTrue(answer.endswith("; the package's module replaces it"), answer)
            results = re.findall(r"^Property\(S\): VCHECK_RESULT = (.*)$", text, re.M)
            self.assertEqual((results or [None])[-1], "1" if torn else number)
        return answer

    def start_life(self, installed):
        """The packages of PRODUCTS for this machine: the releases of one
        product share an upgrade code, another product has its own; each
        package carries the module's component with the one GUID.

        Windows keeps what a product installed, and where: it neither asks a
        component's condition again after the first install nor forgets a
        folder given on the command line. Wine's msiexec does both, so each
        package here holds the install folder and VCHECK_RESULT=1 in its
        Property table, which its own VCheck overrides on the first install:
        its uninstall, and a later version's removal of it, then remove what
        Windows would remove."""
        self.root, _, target = lay_out(self.case_dir, installed, None, "root", "media")
        same = {"INSTALLDIR": windows_path(self.root) + "\\", "VCHECK_RESULT": "1"}
        upgrade_codes = {p.release_of: new_guid() for p in PRODUCTS.values()}
        self.product_properties = {
            p.name: dict(same, ProductCode=new_guid(), UpgradeCode=upgrade_codes[p.release_of],
                         ProductName="Product " + p.release_of)
            for p in PRODUCTS.values()}
        return target

    def life_step(self, what, product):
        properties = self.product_properties[product.name]
        # A log of each step, numbered.
        steps = len([n for n in os.listdir(self.case_dir) if n.startswith("msiexec")])
        log = os.path.join(self.case_dir, f"msiexec-{steps + 1}.log")
        if what == "uninstall":
            return msiexec(log, ["/x", properties["ProductCode"]])
        # Each product runs from media of its own, with the version file of
        # the module it carries; a second run takes the same package.
        media = os.path.join(self.case_dir, "media " + product.name)
        copy = os.path.join(media, "korlam.msi")
        if not os.path.exists(copy):
            os.makedirs(media)
            with open(os.path.join(media, "korlam.ver"), "wb") as f:
                f.write(product.version_file)
            renamed_copy(self.packages[product.name], media, properties)
        return msiexec(log, ["/i", windows_path(copy)])

    def test_readme_block_pasted_into_a_package_of_its_own(self):
        # Beside the archive's kit; its INSTALLDIR given, as a user's would be.
        package = wixl_build(os.path.join(WORK, "pasted"), "pasted.wxs", pasted_package())
        self.check_cases({"pasted": package}, MACHINE_STATES)
        # The module's root as a server volume: a drive root and a share.
        for volume in wine_session.SERVER_VOLUMES:
            for state in FRESH_OLDER_NEWER:
                with self.subTest(volume=volume, state=state.name):
                    self.use_case_dir(f"pasted-{volume}-{state.name}")
                    try:
                        run = self.install(package, state.installed, state.version, volume=volume)
                    finally:
                        self.doCleanups()
                    if volume == "share":
                        # The check reads the share and answers; but Wine's
                        # msi makes \\SERVER\SYS\ into \SERVER\SYS\ when
                        # CostFinalize resolves INSTALLDIR, and InstallFiles
                        # writes elsewhere: the answer alone is looked at.
                        self.assertEqual(run.status, 0)
                        self.assertTrue(run.answer.startswith(state.line), run.answer)
                        continue
                    self.expect(run, state)

    def test_the_archives_command_builds_a_package_that_answers_rightly(self):
        # Built with the archive alone, by the README's command: a newer
        # module kept, broken media stopping, a torn one replaced.
        self.check_cases({"archive": archive_package()},
                         states("fresh_machine", "older_installed", "newer_installed",
                                "version_file_missing", "torn_prefix"))

    def test_a_bundles_reinstallmode_changes_nothing(self):
        # A bundle gives msiexec a REINSTALLMODE of its own, without "a".
        for state in SYNTAX_STATES:
            with self.subTest(state.name):
                self.use_case_dir("bundle-" + state.name)
                self.expect(self.install(PACKAGE, state.installed, state.version,
                                         properties=["REINSTALLMODE=omus"]), state)

    def test_a_bundle_gives_the_version_folder(self):
        # The .msi runs from the bundle's cache, which holds no korlam.ver.
        older = STATES["older_installed"]
        shipped_with = os.path.join(self.case_dir, "bundle media")
        os.makedirs(shipped_with)
        with open(os.path.join(shipped_with, "korlam.ver"), "wb") as f:
            f.write(older.version)
        given = "VCHECK_VERSION_DIR=" + windows_path(shipped_with)
        self.expect(self.install(PACKAGE, older.installed, None, properties=[given]), older)

    def test_a_folder_ends_with_one_separator(self):
        # The property as given, and a backslash only where it ends in neither.
        fresh = STATES["fresh_machine"]
        for name, end, path_end in [("backslash", "\\", "\\"), ("slash", "/", "/"),
                                    ("neither", "", "\\")]:
            with self.subTest(name):
                self.use_case_dir("root-end-" + name)
                root = windows_path(os.path.join(self.case_dir, "root"))
                run = self.install(PACKAGE, None, fresh.version, root_end=end)
                self.expect(run, fresh)
                self.assertEqual(run.answer, fresh.line + root + path_end + "system\\korlam.nlm")

    def test_folders_holding_the_hosts_syntax(self):
        # Through the authoring: [SourceDir] is the media folder, and the
        # custom action's DLL is unpacked in the user's temporary folder.
        self.squeeze_backslashes = True
        self.check_syntax_folders(self.setups, WINE_ENV)

    def test_default_install_folder(self):
        # [ProgramFilesFolder] is the 32-bit one, in x64 packages too.
        folder = os.path.join(WINE_ENV["WINEPREFIX"], "drive_c", "Program Files (x86)", "Korlam")
        # Gone before and after, whatever the test finds.
        shutil.rmtree(folder, ignore_errors=True)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        run = self.install(PACKAGE, None, SHIPPED_VERSION, root_given=False)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.answer, "1  install: no installed module at "
                                     "C:\\Program Files (x86)\\Korlam\\system\\korlam.nlm")
        with open(os.path.join(folder, "system", "korlam.nlm"), "rb") as f:
            self.assertEqual(f.read(), SHIPPED)

    def test_a_folder_the_check_cannot_take_stops_the_installation(self):
        # Too long for the check (a root of 495 units, a version folder of
        # 502), it would read as "no module", as an empty one would.
        for name, root_units, media_units in [("root", 495, None), ("version_folder", None, 502)]:
            with self.subTest(name):
                self.use_case_dir("too-long-" + name)
                base = os.path.join(self.case_dir, "f")
                installed = module(5, 0, 0)
                root, media, target = lay_out(self.case_dir, installed, SHIPPED_VERSION, "root",
                                              "media")
                given = ["INSTALLDIR=" + (long_folder(base, root_units) if root_units
                                          else windows_path(root) + "\\")]
                if media_units:
                    given.append("VCHECK_VERSION_DIR=" + long_folder(base, media_units))
                copy = renamed_copy(PACKAGE, media)
                log = os.path.join(media, "install.log")
                status = msiexec(log, ["/i", windows_path(copy)], *given)
                self.assertIn(status, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xff))
                self.assertEqual(module_after(target), installed)
                property_name = "VCHECK_MODULE_ROOT" if root_units else "VCHECK_VERSION_DIR"
                self.assertEqual(self.logged_answer(log),
                                 f"{property_name} is empty or too long; set it before VCheck runs")

    def test_an_empty_version_folder_stops_the_installation(self):
        broken = os.path.join(self.case_dir, "broken.msi")
        shutil.copy(PACKAGE, broken)
        sql(broken, "DELETE FROM InstallExecuteSequence WHERE Action = 'VCheckSetVersionDir'")
        installed = module(5, 0, 0)
        run = self.install(broken, installed, SHIPPED_VERSION)
        # Wine hands on the low byte of the exit code.
        self.assertIn(run.status, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xff))
        self.assertEqual(run.module, installed)
        self.assertEqual(run.answer, "VCHECK_VERSION_DIR is empty or too long; "
                                     "set it before VCheck runs")


    def test_a_module_the_package_cannot_give_stops_the_installation(self):
        # Held to the version file from the package's own cabinet, or not
        # installed at all: never on a guess, whatever the check answers.
        for name, change, words in CABINET_FAULTS:
            for state in states("fresh_machine", "older_installed", "whole_equal"):
                with self.subTest(name, state=state.name):
                    self.use_case_dir(f"cabinet-{name}-{state.name}")
                    run = self.install(PACKAGE, state.installed, state.version, change=change)
                    self.assertIn(run.status, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xff))
                    self.assertEqual(run.module, state.installed)
                    self.assertTrue(run.answer.startswith("error: cannot read the module file "
                                                          "Z:"), run.answer)
                    self.assertIn("\\korlam.msi (its korlam.nlm) from the package: " + words,
                                  run.answer)
                    self.assertTrue(run.answer.endswith("; the installed module is as it was"),
                                    run.answer)

    def test_a_cabinet_cut_after_the_modules_head(self):
        # Its head comes whole: the pair is held, a newer module kept; an
        # equal one is held to the version file's size and SHA-256 alone.
        cut = with_cabinet(lambda cab: cab[:first_block_end(cab)])
        whole = STATES["whole_equal_named_by_size_and_hash"]
        by_digest = whole._replace(words="installed 4.3.0 is the same as 4.3.0; whole: its size "
                                         "and SHA-256 are those that ")
        for state, words in [(STATES["newer_installed"], ""), (by_digest, ""),
                             (STATES["rebuilt_of_the_same_size"],
                              " does not have the size and SHA-256 that ")]:
            with self.subTest(state.name):
                self.use_case_dir("cut-" + state.name)
                run = self.install(PACKAGE, state.installed, state.version, change=cut)
                self.expect(run, state)
                self.assertIn(words, run.answer)

    def test_a_module_that_does_not_compress_is_read_past_the_first_window(self):
        package = build_package("build-incompressible", INCOMPRESSIBLE)
        self.assertGreater(len(cabinet_of(package)), 200_000)
        for state in INCOMPRESSIBLE_STATES:
            with self.subTest(state.name):
                self.use_case_dir("incompressible-" + state.name)
                run = self.install(package, state.installed, state.version)
                self.expect(run, state, shipped=INCOMPRESSIBLE)

    def test_a_second_media_row_leaves_the_module_in_the_first_cabinet_that_holds_it(self):
        # The other cabinet holds a 4.2.0 module under the same key: read
        # from it, the media would not hold together.
        other = cabinet_of(self.packages["A later"])
        media = "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES "
        layouts = {
            "after_it": with_second_media(other, media + "(2, 2, '#other.cab')"),
            "before_it": with_second_media(
                other, "DELETE FROM `Media` WHERE `DiskId` = 1",
                media + "(1, 0, '#other.cab')", media + "(2, 1, '#korlam.cab')"),
        }
        for name, change in layouts.items():
            for state in states("fresh_machine", "older_installed", "torn_prefix", "whole_equal"):
                with self.subTest(name, state=state.name):
                    self.use_case_dir(f"second-media-{name}-{state.name}")
                    self.expect(self.install(PACKAGE, state.installed, state.version,
                                             change=change), state)

    def test_a_repair_checks_the_module(self):
        # After A installed 4.3.0, a repair that reinstalls its component: a
        # torn or missing module is put back in every mode, REINSTALLMODE's
        # "a" among them; a whole or newer one is answered so and its
        # component taken out of the repair (Windows Installer then leaves
        # the file; Wine's msiexec reinstalls it anyway, so its bytes are not
        # looked at here).
        newer = STATES["newer_installed"].installed
        for mode in REINSTALL_MODES:
            for name, found, after, words in [
                    ("torn", TORN, SHIPPED, "0  equal: installed 4.3.0 is the same as 4.3.0; torn"),
                    ("missing", None, SHIPPED, "1  install: no installed module at "),
                    ("whole", SHIPPED, None, "0  equal: installed 4.3.0 is the same as 4.3.0; "
                                             "whole: it is the shipped module, byte for "
                                             "byte; the repair leaves it as it stands"),
                    ("newer", newer, None, "-1  keep: installed 4.10.0 is newer than 4.3.0; "
                                           "the repair leaves it as it stands")]:
                with self.subTest(mode=mode, module=name):
                    self.use_case_dir(f"repair-{mode}-{name}")
                    target = self.start_life(None)
                    self.assertEqual(self.life_step("install", PRODUCTS["A"]), 0)
                    self.assertEqual(module_after(target), SHIPPED)
                    os.remove(target)
                    if found is not None:
                        with open(target, "wb") as f:
                            f.write(found)
                    log = os.path.join(self.case_dir, "repair.log")
                    package = windows_path(os.path.join(self.case_dir, "media A", "korlam.msi"))
                    self.assertEqual(msiexec(log, ["/i", package], "REINSTALL=ALL",
                                             "REINSTALLMODE=" + mode), 0)
                    if after is not None:
                        self.assertEqual(module_after(target), after)
                    self.assertTrue(self.logged_answer(log).startswith(words))

    def test_a_repair_of_a_product_that_kept_the_module(self):
        # Its component never installed: nothing of the module is repaired.
        newer = STATES["newer_installed"].installed
        target = self.start_life(newer)
        # Windows keeps the first install's answer; Wine asks the condition
        # again, so the product's own Property table gives that answer.
        self.product_properties["A"]["VCHECK_RESULT"] = "-1"
        self.assertEqual(self.life_step("install", PRODUCTS["A"]), 0)
        os.utime(target, ns=(KEPT_DATE_NS, KEPT_DATE_NS))
        log = os.path.join(self.case_dir, "repair.log")
        package = windows_path(os.path.join(self.case_dir, "media A", "korlam.msi"))
        self.assertEqual(msiexec(log, ["/i", package], "REINSTALL=ALL", "REINSTALLMODE=amus"), 0)
        self.assertEqual(module_after(target), newer)
        self.assertEqual(os.stat(target).st_mtime_ns, KEPT_DATE_NS)
        self.assertEqual(self.logged_answer(log), "the repair leaves the module: this product's "
                                                  "component of it is not reinstalled")

    def test_every_layout_windows_installer_takes(self):
        # The module read from wherever the package keeps it, held alike:
        # a cabinet beside the package, and an uncompressed source tree by
        # long names, by short ones, and by a DefaultDir's source part.
        short = ["UPDATE Directory SET DefaultDir = 'KORLAM~1|Korlam' WHERE Directory = 'INSTALLDIR'",
                 "UPDATE Directory SET DefaultDir = 'SYSTEM~1|system' "
                 "WHERE Directory = 'VCheckSystemDir'",
                 "UPDATE File SET FileName = 'KORLAM~1.NLM|korlam.nlm'"]
        source_part = ["UPDATE Directory SET DefaultDir = 'Korlam:Korlam Media' "
                       "WHERE Directory = 'INSTALLDIR'"]
        packages = {
            "external_cabinet": external_cabinet_package(),
            "source_tree": uncompressed_package("tree", "Korlam/system/korlam.nlm"),
            "source_tree_short_names": uncompressed_package(
                "tree-short", "KORLAM~1/SYSTEM~1/KORLAM~1.NLM", short, words=1),
            "source_tree_source_part": uncompressed_package(
                "tree-source-part", "Korlam Media/system/korlam.nlm", source_part),
        }
        self.assertEqual(word_count(packages["source_tree"]), 0)
        self.check_cases(packages, LAYOUT_STATES)

    def test_a_module_missing_from_the_media_stops_the_installation(self):
        # Beside the package or in its tree, a file that will not open is
        # never read as an answer.
        for name, package, words in [
                ("external_cabinet", external_cabinet_package(),
                 "its cabinet korlam.cab cannot be opened at Z:"),
                ("source_tree", uncompressed_package("tree-missing", "Korlam/system/other.nlm"),
                 "its file VCheckKorlamNlm cannot be opened at Z:")]:
            with self.subTest(name):
                self.use_case_dir("missing-" + name)
                gone = (lambda copy: os.remove(os.path.join(os.path.dirname(copy), "korlam.cab"))
                        if name == "external_cabinet" else None)
                installed = module(4, 2, 7)
                run = self.install(package, installed, SHIPPED_VERSION, change=gone)
                self.assertIn(run.status, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xff))
                self.assertEqual(run.module, installed)
                self.assertIn(words, run.answer)
                self.assertTrue(run.answer.endswith("; the installed module is as it was"),
                                run.answer)

    def test_a_package_of_the_older_recipe_installs_again(self):
        # Its own component of another Id carries the module: that is the one.
        self.check_cases({"older_recipe": own_component_package("older-recipe")}, LAYOUT_STATES)

    def test_two_components_carrying_the_module_stop_the_installation(self):
        # Neither is the kit's: which one is the package's module is never guessed.
        spare = ('<Directory Id="SpareDir" Name="spare"><Component Id="KorlamSpare" '
                 'Guid="5C2D7E90-3B1A-4C6D-8E2F-90A1B2C3D4E5"><File Id="SpareNlm" '
                 'Name="KORLAM.NLM" Source="korlam.nlm" KeyPath="yes" /></Component></Directory>')
        # Beside the kit's component, two others carrying it change nothing.
        second = (spare.replace("SpareDir", "SecondDir").replace('"spare"', '"second"')
                  .replace("KorlamSpare", "KorlamSecond").replace("SpareNlm", "SecondNlm")
                  .replace("5C2D7E90", "6D3E8FA1"))
        text = example_text(SOURCE, EXAMPLE).replace(
            '<Directory Id="INSTALLDIR" Name="Korlam" />',
            f'<Directory Id="INSTALLDIR" Name="Korlam">{spare}{second}</Directory>').replace(
            '<ComponentRef Id="VCheckModule" />', '<ComponentRef Id="KorlamSpare" />'
            '<ComponentRef Id="KorlamSecond" /><ComponentRef Id="VCheckModule" />')
        self.check_cases({"kit_and_another": layout_package("kit-and-another", text)},
                         states("fresh_machine", "older_installed", "torn_prefix"))
        package = own_component_package("two-components", also=spare)
        for state in states("fresh_machine", "older_installed"):
            with self.subTest(state.name):
                self.use_case_dir("two-components-" + state.name)
                run = self.install(package, state.installed, state.version)
                self.assertIn(run.status, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xff))
                self.assertEqual(run.module, state.installed)
                self.assertIn(" each carry a korlam.nlm and neither is VCheckModule, so which is "
                              "the module cannot be told", run.answer)
                self.assertIn("KorlamModule", run.answer)
                self.assertIn("KorlamSpare", run.answer)

    def test_a_module_held_open_by_another_program_stops_the_installation(self):
        # A newer module that a backup tool holds open without sharing: the
        # check cannot open it, but it is never taken for a missing one.
        installed = module(5, 0, 0)
        root, media, target = lay_out(self.case_dir, installed, SHIPPED_VERSION, "root", "media")
        holder = subprocess.Popen(["wine", HOLD_OPEN, windows_path(target), "30"], env=WINE_ENV,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            status, answer = self.run_setup(PACKAGE, root, media)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.assertIn(status, (ERROR_INSTALL_FAILURE, ERROR_INSTALL_FAILURE & 0xff))
        self.assertEqual(module_after(target), installed)
        self.assertTrue(answer.startswith("error: another program kept the installed module open: "),
                        answer)

if __name__ == "__main__":
    SOURCE = sys.argv[1]
    if len(sys.argv) == 2:
        unittest.main(argv=[sys.argv[0], "-v", "ReadmeFragment"])
    DLL, ARCH, WORK = os.path.abspath(sys.argv[2]), sys.argv[3], os.path.abspath(sys.argv[4])
    HOLD_OPEN = os.path.abspath(sys.argv[5])
    WINE_ENV = wine_session.private_prefix(WORK)
    PACKAGE = build_package()
    unittest.main(argv=[sys.argv[0], "-v"])
