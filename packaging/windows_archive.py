"""Packs the Windows release: stripped DLLs (vcheck.dll and the Unicode
vcheckw.dll) and programs (signed when a certificate is given), the MSI
custom action, the NSIS plug-in for each NSIS target, import libraries,
.def files, headers, a CMake package, the installer kits and examples,
README, licence, changelog and SHA256SUMS, in a ZIP that is the same byte
for byte wherever it is built; their debug information goes in a second ZIP.

    python3 windows_archive.py SOURCE_DIR X86_BUILD X64_BUILD OUTPUT_DIR VERSION PROGRAM

PROGRAM is a vcheck that runs here: it writes the sample media's korlam.ver.
    python3 windows_archive.py --arches     each architecture and its mingw-w64 triplet

SOURCE_DATE_EPOCH dates every entry. VCHECK_SIGN_PKCS12 and
VCHECK_SIGN_PASSWORD_FILE sign every .dll and .exe with osslsigncode;
VCHECK_SIGN_TIMESTAMP_URL adds an RFC 3161 timestamp.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

ARCHES = [("x86", "i686-w64-mingw32"), ("x64", "x86_64-w64-mingw32")]
DLLS = ["vcheck.dll", "vcheckw.dll"]
BINARIES = DLLS + ["vcheck.exe", "vcheckca.dll"]
# The NSIS plug-in, in Plugins/<NSIS target>/ as NSIS lays out its own, from
# the build of that target's architecture.
PLUGIN = "nsVCheck.dll"
PLUGIN_TARGETS = [("x86", "x86-ansi"), ("x86", "x86-unicode"), ("x64", "amd64-unicode")]
# Stripped sizes that a DLL of the check alone, or with the install check and
# its words (vcheckw.dll), stays under: more means a runtime came along.
MAX_DLL_SIZE = {"vcheck.dll": 32 * 1024, "vcheckw.dll": 128 * 1024}
# Files taken as they are: their path in the archive, and in the source tree.
# The kits lie at the root, beside Plugins/ and x86/, which they name.
SOURCE_FILES = [
    ("vcheck.nsh", "kits/vcheck.nsh"),
    ("vcheck.iss", "kits/vcheck.iss"),
    ("vcheck.wxi", "kits/vcheck.wxi"),
    ("vcheck-v4.wxi", "kits/vcheck-v4.wxi"),
    ("wixl-vcheck.sh", "kits/wixl-vcheck.sh"),
    ("vcheck.rul", "kits/vcheck.rul"),
    ("include/vcheck.h", "include/vcheck.h"),
    ("examples/nsis/korlam-setup.nsi", "examples/installers/nsis/korlam-setup.nsi"),
    ("examples/inno/korlam-setup.iss", "examples/installers/inno/korlam-setup.iss"),
    ("examples/wix/korlam.wxs", "examples/installers/wix/korlam.wxs"),
    ("examples/wix/korlam-v4.wxs", "examples/installers/wix/korlam-v4.wxs"),
    ("examples/deploy.cmd", "examples/scripts/deploy.cmd"),
    ("examples/media/korlam.nlm", "examples/media/korlam.nlm"),
    ("README.txt", "packaging/windows-readme.txt"),
    ("LICENSE", "LICENSE"),
    ("CHANGELOG.md", "CHANGELOG.md"),
]


# Files the build writes, alike in each architecture's build: their path in
# the archive, and in a build.
BUILT_FILES = [("include/vcheck_version.h", "include/vcheck_version.h")]


def binutils(tool, triplet, *args, cwd=None):
    # A zero PE timestamp, as the linker leaves it.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    subprocess.run([f"{triplet}-{tool}", *args], check=True, cwd=cwd, env=env)


def split_debug(build, triplet, name, stage, debug_stage):
    """The binary stripped into stage, its debug information into
    debug_stage, linked to it by .gnu_debuglink."""
    debug_name = name + ".debug"
    binutils("objcopy", triplet, "--only-keep-debug", os.path.join(build, name),
             os.path.join(debug_stage, debug_name))
    binutils("strip", triplet, "--strip-all", "-o", os.path.join(stage, name),
             os.path.join(build, name))
    # Run beside the debug file, so that the link holds its name alone.
    binutils("objcopy", triplet, "--add-gnu-debuglink=" + debug_name,
             os.path.abspath(os.path.join(stage, name)), cwd=debug_stage)


def sign(path):
    """Authenticode, SHA-256; the password is read from its file by
    osslsigncode itself and never passes through here."""
    command = ["osslsigncode", "sign", "-pkcs12", os.environ["VCHECK_SIGN_PKCS12"],
               "-readpass", os.environ["VCHECK_SIGN_PASSWORD_FILE"], "-h", "sha256",
               "-n", "vcheck", "-in", path, "-out", path + ".signed"]
    if os.environ.get("VCHECK_SIGN_TIMESTAMP_URL"):
        command += ["-ts", os.environ["VCHECK_SIGN_TIMESTAMP_URL"]]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    os.replace(path + ".signed", path)


def files_below(top):
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), top).replace(os.sep, "/"))
    return sorted(found)


def write_sums(stage):
    lines = []
    for name in files_below(stage):
        with open(os.path.join(stage, name), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    with open(os.path.join(stage, "SHA256SUMS"), "w", newline="\n") as f:
        f.writelines(lines)


def write_zip(stage, path, epoch):
    """Entries in name order, all dated epoch, with fixed permissions."""
    date = time.gmtime(max(epoch, 315532800))[:6]  # ZIP dates start in 1980
    top = os.path.basename(stage)
    with zipfile.ZipFile(path, "w") as archive:
        for name in files_below(stage):
            entry = zipfile.ZipInfo(f"{top}/{name}", date_time=date)
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(stage, name), "rb") as f:
                archive.writestr(entry, f.read(), compresslevel=9)


def write_cmake_package(source, stage, version):
    """lib/cmake/vcheck: find_package(vcheck CONFIG) on the unzipped archive."""
    folder = os.path.join(stage, "lib", "cmake", "vcheck")
    os.makedirs(folder)
    shutil.copy(os.path.join(source, "packaging", "windows-vcheckConfig.cmake"),
                os.path.join(folder, "vcheckConfig.cmake"))
    with open(os.path.join(source, "packaging", "windows-vcheckConfigVersion.cmake.in")) as f:
        text = f.read().replace("@VERSION@", version).replace("@MAJOR@", version.split(".")[0])
    with open(os.path.join(folder, "vcheckConfigVersion.cmake"), "w", newline="\n") as f:
        f.write(text)


def main():
    source, x86_build, x64_build, output, version, program = sys.argv[1:7]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    signing = bool(os.environ.get("VCHECK_SIGN_PKCS12"))
    if signing != bool(os.environ.get("VCHECK_SIGN_PASSWORD_FILE")):
        sys.exit("windows-archive: set VCHECK_SIGN_PKCS12 and VCHECK_SIGN_PASSWORD_FILE together")
    name = f"vcheck-{version}-windows"
    stage = os.path.join(output, name)
    debug_stage = os.path.join(output, name + "-debug")
    for folder in (stage, debug_stage):
        shutil.rmtree(folder, ignore_errors=True)
    builds = {"x86": x86_build, "x64": x64_build}
    for arch, triplet in ARCHES:
        os.makedirs(os.path.join(stage, arch))
        os.makedirs(os.path.join(debug_stage, arch))
        for binary in BINARIES:
            split_debug(builds[arch], triplet, binary, os.path.join(stage, arch),
                        os.path.join(debug_stage, arch))
            if signing:
                sign(os.path.join(stage, arch, binary))
        for dll in DLLS:
            for extra in (".lib", ".def"):
                shutil.copy(os.path.join(builds[arch], dll[:-4] + extra), os.path.join(stage, arch))
            size = os.path.getsize(os.path.join(stage, arch, dll))
            if size > MAX_DLL_SIZE[dll]:
                sys.exit(f"windows-archive: {arch}/{dll} is {size} bytes, "
                         f"over {MAX_DLL_SIZE[dll]}")
    triplets = dict(ARCHES)
    for arch, target in PLUGIN_TARGETS:
        folder = os.path.join("Plugins", target)
        os.makedirs(os.path.join(stage, folder))
        os.makedirs(os.path.join(debug_stage, folder))
        split_debug(os.path.join(builds[arch], folder), triplets[arch], PLUGIN,
                    os.path.join(stage, folder), os.path.join(debug_stage, folder))
        if signing:
            sign(os.path.join(stage, folder, PLUGIN))
    for target, origin in SOURCE_FILES:
        os.makedirs(os.path.dirname(os.path.join(stage, target)), exist_ok=True)
        shutil.copy(os.path.join(source, origin), os.path.join(stage, target))
    for target, origin in BUILT_FILES:
        copies = set()
        for arch, _ in ARCHES:
            with open(os.path.join(builds[arch], origin), "rb") as f:
                copies.add(f.read())
        if len(copies) != 1:
            sys.exit(f"windows-archive: {origin} differs between the builds")
        with open(os.path.join(stage, target), "wb") as f:
            f.write(copies.pop())
    write_cmake_package(source, stage, version)
    # The sample module's version file, as a user makes one, so that each
    # example runs from the unpacked archive alone.
    media = os.path.join(stage, "examples", "media")
    subprocess.run([program, "--make-version-file", "--output", os.path.join(media, "korlam.ver"),
                    os.path.join(media, "korlam.nlm")], check=True, stdout=subprocess.DEVNULL)
    write_sums(stage)
    write_zip(stage, stage + ".zip", epoch)
    write_zip(debug_stage, debug_stage + ".zip", epoch)
    for path in (stage + ".zip", debug_stage + ".zip"):
        print(f"{path}: {os.path.getsize(path)} bytes{', signed' if signing and path == stage + '.zip' else ''}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--arches"]:
        for arch, triplet in ARCHES:
            print(arch, triplet)
    else:
        main()
