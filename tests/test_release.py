"""The Windows release archive as a company ships it: the same bytes from two
clean clones at different paths, what it holds, stripped and hardened
binaries with their debug links, and Authenticode signing with a throwaway
certificate, after which the signed DLL still passes the Windows suite; and
the archive as developers take it: import libraries linked by lld-link for
the MSVC ABI, and find_package(vcheck) from a CMake project.

    python3 test_release.py SOURCE_DIR WORK_DIR WINDOWS_TEST_PROGRAM ARCH

ARCH (x86 or x64) names the DLL that the test program, built for it, loads.

The clones are of the commit checked out in SOURCE_DIR.
"""
import hashlib
import os
import re
import secrets
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zipfile
import zlib

from installer_machine import SHIPPED, SHIPPED_VERSION, module
from recipe_text import readme_block

# The archive's own account of its architectures and NSIS targets.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from windows_archive import (ARCHES, BINARIES, DLLS, MAX_DLL_SIZE, PLUGIN,  # noqa: E402
                             PLUGIN_TARGETS, SOURCE_FILES)

SOURCE = WORK = WINDOWS_TESTS = ARCH = None
VERSION = None
TRIPLETS = dict(ARCHES)
# The kits and the three hosts' examples are named here, not only taken from
# the archive's own list: a user with the archive alone starts from them.
KITS_AND_EXAMPLES = ["vcheck.nsh", "vcheck.iss", "vcheck.wxi", "vcheck-v4.wxi", "wixl-vcheck.sh",
                     "vcheck.rul",
                     "examples/nsis/korlam-setup.nsi",
                     "examples/inno/korlam-setup.iss", "examples/wix/korlam.wxs",
                     "examples/wix/korlam-v4.wxs", "examples/media/korlam.nlm",
                     "examples/media/korlam.ver"]
EXPECTED = sorted(set(
    ["CHANGELOG.md", "LICENSE", "README.txt", "SHA256SUMS", "include/vcheck.h",
     "include/vcheck_version.h", "lib/cmake/vcheck/vcheckConfig.cmake",
     "lib/cmake/vcheck/vcheckConfigVersion.cmake"]
    + KITS_AND_EXAMPLES + [target for target, _ in SOURCE_FILES]
    + [f"{arch}/{name}" for arch in TRIPLETS
       for name in ("vcheck.dll", "vcheck.lib", "vcheck.def", "vcheck.exe", "vcheckca.dll",
                    "vcheckw.dll", "vcheckw.lib", "vcheckw.def")]
    + [f"Plugins/{target}/{PLUGIN}" for _, target in PLUGIN_TARGETS]))


def binaries():
    """Each binary of the archive: its architecture and its path in the archive."""
    for arch in TRIPLETS:
        for binary in BINARIES:
            yield arch, f"{arch}/{binary}"
    for arch, target in PLUGIN_TARGETS:
        yield arch, f"Plugins/{target}/{PLUGIN}"


def run(command, cwd=None, env=None):
    return subprocess.run(command, cwd=cwd, env=env, check=True, capture_output=True, text=True)


def clone_and_pack(path, env=None):
    """A fresh clone at path, and the archive it makes: (zip, debug zip, output)."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(["git", "-c", "safe.directory=*", "clone", "--quiet", "--no-hardlinks", SOURCE, path])
    clean = {k: v for k, v in os.environ.items()
             if not k.startswith("VCHECK_SIGN_") and k != "SOURCE_DATE_EPOCH"}
    done = run(["scripts/windows-archive"], cwd=path, env=dict(clean, **(env or {})))
    name = os.path.join(path, "build", f"vcheck-{VERSION}-windows")
    return name + ".zip", name + "-debug.zip", done.stdout + done.stderr


def extract(archive, into):
    shutil.rmtree(into, ignore_errors=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(into)
    return os.path.join(into, f"vcheck-{VERSION}-windows")


def runs_32bit():
    """Whether this machine runs 32-bit x86 programs, and so Wine's 32-bit side."""
    try:
        return subprocess.run(["/usr/lib/wine/wine", "--version"], capture_output=True).returncode == 0
    except OSError:
        return False


def install_equal_keep_folders(into):
    """Below into: an older, an equal and a newer module, and media naming 4.3.0."""
    records = {"older": (4, 2, 7), "equal": (4, 3, 0), "newer": (5, 0, 0)}
    for name, version in records.items():
        os.makedirs(os.path.join(into, name, "system"))
        with open(os.path.join(into, name, "system", "korlam.nlm"), "wb") as f:
            f.write(module(*version))
    os.makedirs(os.path.join(into, "media"))
    with open(os.path.join(into, "media", "korlam.ver"), "wb") as f:
        f.write(SHIPPED_VERSION)


# What tests/windows_consumer/caller.c exits with when it gets 1, 0 and -1.
CALLER_ALL_RIGHT = 21


def objdump(arch, *args):
    return run([f"{TRIPLETS[arch]}-objdump", *args]).stdout


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Two depths and names, so that any path that leaks in differs.
        cls.first = os.path.join(WORK, "a", "vcheck")
        cls.second = os.path.join(WORK, "elsewhere", "deeper", "checkout")
        cls.zip, cls.debug_zip, _ = clone_and_pack(cls.first)
        cls.zip2, cls.debug_zip2, _ = clone_and_pack(cls.second)
        cls.top = extract(cls.zip, os.path.join(WORK, "unpacked"))
        cls.debug_top = extract(cls.debug_zip, os.path.join(WORK, "unpacked-debug")) + "-debug"

    def test_two_clones_give_the_same_bytes(self):
        for mine, theirs in [(self.zip, self.zip2), (self.debug_zip, self.debug_zip2)]:
            with open(mine, "rb") as a, open(theirs, "rb") as b:
                self.assertEqual(hashlib.sha256(a.read()).hexdigest(),
                                 hashlib.sha256(b.read()).hexdigest(), mine)

    def test_listing_and_checksums(self):
        with zipfile.ZipFile(self.zip) as z:
            names = [n.split("/", 1)[1] for n in z.namelist()]
            self.assertEqual(names, EXPECTED)
            commit_time = int(run(["git", "log", "-1", "--format=%ct"], cwd=SOURCE).stdout)
            # ZIP times count seconds in twos.
            stamp = time.gmtime(commit_time)
            self.assertEqual({i.date_time for i in z.infolist()},
                             {tuple(stamp[:5]) + (stamp.tm_sec // 2 * 2,)})
        done = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=self.top,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(self.top, "SHA256SUMS")) as f:
            listed = [line.split("  ", 1)[1].rstrip("\n") for line in f]
        self.assertEqual(listed, [n for n in EXPECTED if n != "SHA256SUMS"])

    def test_each_archive_path_the_readme_names_is_in_the_archive(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            named = re.findall(r"`([^`]+)` in the release archive", f.read())
        self.assertTrue(named)
        for path in named:
            self.assertIn(path.replace("\\", "/"), EXPECTED)

    def test_binaries_are_stripped_linked_to_their_debug_files_and_hardened(self):
        for arch, binary in binaries():
            with self.subTest(binary):
                path = os.path.join(self.top, binary)
                sections = objdump(arch, "-h", path)
                self.assertNotIn(".debug_", sections)
                headers = objdump(arch, "-p", path)
                self.assertRegex(headers, r"Time/Date\s+Thu Jan  1 00:00:00 1970")
                flags = {"DYNAMIC_BASE", "NX_COMPAT"} | ({"HIGH_ENTROPY_VA"} if arch == "x64" else set())
                for flag in flags:
                    self.assertIn(flag, headers)
                debug = os.path.join(self.debug_top, binary + ".debug")
                self.assertIn(".debug_info", objdump(arch, "-h", debug))
                self.assertEqual(self.debuglink(arch, path),
                                 (os.path.basename(binary) + ".debug", self.crc(debug)))
                if os.path.basename(binary) in DLLS:
                    self.assertLessEqual(os.path.getsize(path),
                                         MAX_DLL_SIZE[os.path.basename(binary)])

    def test_readme_nsis_recipe_and_example_build_in_the_unpacked_archive(self):
        # The recipe pasted into a Section of a script beside the kit, and the
        # archive's example where it lies, each with the module beside it.
        script = ('Name "Pasted"\nOutFile "setup.exe"\nInstallDir "$PROGRAMFILES\\Pasted"\n'
                  "Section\n" + readme_block(SOURCE, "nsis") + "SectionEnd\n")
        folder = os.path.join(WORK, "nsis-in-archive")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.top, folder)
        example = os.path.join(folder, "examples", "nsis")
        for where in (folder, example):
            with open(os.path.join(where, "korlam.nlm"), "wb") as f:
                f.write(SHIPPED)
        with open(os.path.join(example, "korlam-setup.nsi"), encoding="utf-8") as f:
            # The target line below says the character set.
            example_text = f.read().replace("Unicode true\n", "")
        for _, target in PLUGIN_TARGETS:
            for where, text in ((folder, script), (example, example_text)):
                with self.subTest(target=target, script=os.path.relpath(where, folder)):
                    with open(os.path.join(where, "setup.nsi"), "w", encoding="utf-8") as f:
                        f.write(f"Target {target}\n" + text)
                    done = subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", "setup.nsi"],
                                          cwd=where, capture_output=True, text=True)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_readme_wixl_command_builds_the_example_in_the_unpacked_archive(self):
        # As the archive unpacks, no file executable: the script is run by
        # sh, and the package carries what wixl leaves out of the kit.
        folder = os.path.join(WORK, "wixl-in-archive")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.top, folder)
        example = os.path.join(folder, "examples", "wix")
        shutil.copy(os.path.join(folder, "x86", "vcheckca.dll"), example)
        with open(os.path.join(example, "korlam.nlm"), "wb") as f:
            f.write(SHIPPED)
        done = subprocess.run(["sh", "-c", readme_block(SOURCE, "shell")], cwd=example,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        package = os.path.join(example, "korlam.msi")
        component = run(["msiinfo", "export", package, "Component"]).stdout.splitlines()[3]
        self.assertEqual(component.split("\t")[3:5], ["16", 'VCHECK_RESULT = "1"'])
        self.assertIn("VCheckOlderKorlamNlm\tVCheckModule\tkorlam.nlm\tVCheckSystemDir\t1",
                      run(["msiinfo", "export", package, "RemoveFile"]).stdout)

    def test_the_sample_media_installs_from_the_unpacked_archive_alone(self):
        # The version file names the sample module's version, size and
        # SHA-256; the archive's program installs it and finds it whole.
        media = os.path.join(self.top, "examples", "media")
        with open(os.path.join(media, "korlam.nlm"), "rb") as f:
            sample = f.read()
        with open(os.path.join(media, "korlam.ver"), encoding="utf-8") as f:
            named = f.read()
        self.assertIn(f"VeRsIoN# major::4 minor::3 revision::0 size::{len(sample)} "
                      f"sha256::{hashlib.sha256(sample).hexdigest()}", named)
        server = os.path.join(WORK, "sample-server")
        shutil.rmtree(server, ignore_errors=True)
        os.makedirs(server)
        program = os.path.join(self.top, "x64", "vcheck.exe")
        env = dict(os.environ, WINEDEBUG="-all")
        for args, status in ((["--install", "examples\\media\\korlam.nlm"], 10),
                             (["--verify"], 0)):
            done = subprocess.run(["wine", program, *args, "Z:" + server.replace("/", "\\") +
                                   "\\", "examples\\media\\"], cwd=self.top, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        with open(os.path.join(server, "system", "korlam.nlm"), "rb") as f:
            self.assertEqual(f.read(), sample)

    def test_no_file_holds_a_path_of_the_build_machine(self):
        for top in (self.top, self.debug_top):
            for folder, _, names in os.walk(top):
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        data = f.read()
                    for leak in (self.first, WORK):
                        self.assertNotIn(leak.encode(), data, name)
                        # dlltool spells a path with underscores in member names.
                        self.assertNotIn(re.sub(r"[^A-Za-z0-9]", "_", leak).encode(), data, name)

    def run_caller(self, arch, folder, program):
        """Runs a caller of the archive's DLL under Wine, where this arch runs."""
        if arch == "x86" and not runs_32bit():
            self.skipTest("this machine cannot run 32-bit x86 programs")
        install_equal_keep_folders(folder)
        done = subprocess.run(["wine", program], cwd=folder, capture_output=True,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, WINEDEBUG="-all"),
                              timeout=120)
        self.assertEqual(done.returncode, CALLER_ALL_RIGHT, done.stdout + done.stderr)

    def test_msvc_abi_callers_link_with_lld_link_defaults(self):
        caller = os.path.join(SOURCE, "tests", "windows_consumer", "caller.c")
        machines = {"x86": ("i686-pc-windows-msvc", "i386", "ExitProcess@4"),
                    "x64": ("x86_64-pc-windows-msvc", "i386:x86-64", "ExitProcess")}
        for arch, (target, machine, exit_process) in machines.items():
            with self.subTest(arch=arch):
                work = os.path.join(WORK, "msvc-" + arch)
                shutil.rmtree(work, ignore_errors=True)
                os.makedirs(work)
                # The header alone, from the archive; no C runtime, no SDK.
                run(["clang", "--target=" + target, "-ffreestanding", "-O2", "-c", caller,
                     "-I", os.path.join(self.top, "include"), "-o", "caller.obj"], cwd=work)
                with open(os.path.join(work, "kernel32.def"), "w") as f:
                    f.write(f"LIBRARY kernel32.dll\nEXPORTS\n{exit_process}\n")
                run(["llvm-dlltool", "-m", machine, "-k", "-d", "kernel32.def", "-l", "kernel32.lib"],
                    cwd=work)
                # lld-link's defaults: for x86 they include /SAFESEH.
                done = subprocess.run(["lld-link", "/entry:start", "/subsystem:console", "caller.obj",
                                       os.path.join(self.top, arch, "vcheck.lib"),
                                       os.path.join(self.top, arch, "vcheckw.lib"), "kernel32.lib",
                                       "/out:caller.exe"], cwd=work, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                for dll in DLLS:
                    shutil.copy(os.path.join(self.top, arch, dll), work)
                self.run_caller(arch, work, os.path.join(work, "caller.exe"))

    def test_cmake_projects_find_the_archive(self):
        for arch, triplet in TRIPLETS.items():
            with self.subTest(arch=arch):
                build = os.path.join(WORK, "cmake-consumer-" + arch)
                shutil.rmtree(build, ignore_errors=True)
                run(["cmake", "-S", os.path.join(SOURCE, "tests", "windows_consumer"), "-B", build,
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", triplet + ".cmake"),
                     # The toolchain re-roots prefix searches; vcheck_DIR is taken as it is.
                     "-Dvcheck_DIR=" + os.path.join(self.top, "lib", "cmake", "vcheck")])
                run(["cmake", "--build", build])
                self.run_caller(arch, build, os.path.join(build, "caller.exe"))

    @staticmethod
    def debuglink(arch, path):
        run([f"{TRIPLETS[arch]}-objcopy", "--dump-section", f".gnu_debuglink={path}.link",
             path, path + ".copy"])
        os.remove(path + ".copy")
        with open(path + ".link", "rb") as f:
            link = f.read()
        os.remove(path + ".link")
        name = link[:link.index(b"\0")].decode()
        return name, struct.unpack("<I", link[-4:])[0]

    @staticmethod
    def crc(path):
        with open(path, "rb") as f:
            return zlib.crc32(f.read())


class Signing(unittest.TestCase):
    def test_signed_release_verifies_and_the_dlls_still_pass_under_wine(self):
        keys = os.path.join(WORK, "throwaway-keys")
        shutil.rmtree(keys, ignore_errors=True)
        os.makedirs(keys)
        password = secrets.token_hex(16)
        with open(os.path.join(keys, "password"), "w") as f:
            f.write(password)
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-keyout", "key.pem", "-out", "cert.pem", "-subj", "/CN=vcheck test signing",
             "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"],
            cwd=keys)
        run(["openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem",
             "-out", "sign.p12", "-passout", "file:password"], cwd=keys)
        archive, _, output = clone_and_pack(os.path.join(WORK, "signed", "vcheck"), {
            "VCHECK_SIGN_PKCS12": os.path.join(keys, "sign.p12"),
            "VCHECK_SIGN_PASSWORD_FILE": os.path.join(keys, "password")})
        self.assertNotIn(password, output)
        top = extract(archive, os.path.join(WORK, "unpacked-signed"))
        self.assertEqual(subprocess.run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], cwd=top).returncode, 0)
        for _, binary in binaries():
            with self.subTest(binary):
                done = subprocess.run(["osslsigncode", "verify", "-CAfile",
                                       os.path.join(keys, "cert.pem"), "-in",
                                       os.path.join(top, binary)],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        shutil.rmtree(keys)
        # The signed DLLs in place of those the Windows suite was built with,
        # and the signed program, which its command-line test starts.
        suite = os.path.join(WORK, "signed-suite")
        shutil.rmtree(suite, ignore_errors=True)
        os.makedirs(suite)
        shutil.copy(WINDOWS_TESTS, suite)
        for binary in DLLS + ["vcheck.exe"]:
            shutil.copy(os.path.join(top, ARCH, binary), suite)
        done = subprocess.run(["wine", os.path.join(suite, os.path.basename(WINDOWS_TESTS))],
                              cwd=suite, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, WINEDEBUG="-all"), timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:])
        self.assertRegex(done.stdout, r"\[  PASSED  \] \d+ tests")


if __name__ == "__main__":
    SOURCE, WORK, WINDOWS_TESTS = (os.path.abspath(a) for a in sys.argv[1:4])
    ARCH = sys.argv[4]
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        VERSION = re.search(r"project\(vcheck VERSION ([0-9.]+)", f.read()).group(1)
    unittest.main(argv=[sys.argv[0], "-v"])
