"""The vcheck program as people and scripts use it: exit statuses, output,
--json, --read, --make-version-file and the separator hint.

    python3 test_program.py PROGRAM [EMULATOR]

With an emulator (wine) the program is the Windows one and paths are given
to it in Windows form.
"""
import contextlib
import ctypes
import grp
import hashlib
import itertools
import json
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import small_volume
import wine_session
import installer_machine
from installer_machine import MACHINE_STATES, MachineState
from records import MARKER, MIXED, module_bytes, version_text, version_text_naming

PROGRAM = None
EMULATOR = None

# Wine reads arguments in the locale's character set; the session's C.UTF-8
# needs no generated locale, and leaves Wine's ANSI code page at one that
# cannot spell MIXED.
ENVIRONMENT = wine_session.ENV


# A version file as Notepad's "Unicode" encoding saves it: UTF-16 with a mark.
UTF16_VERSION = ("\ufeff" + version_text(4, 3, 0).decode("ascii")).encode("utf-16-le")


def windows():
    return EMULATOR is not None


def native(path, folder=True):
    """A path as the program takes it; folders end with the separator."""
    if windows():
        path = "Z:" + path.replace("/", "\\")
        return path + "\\" if folder else path
    return path + "/" if folder else path


# Longer than any call takes, even 32-bit code under an emulator.
CALL_TIMEOUT = 60
# prctl's option that signals a child when the process that made it ends.
PR_SET_PDEATHSIG = 1


class CallDidNotFinish(AssertionError):
    """A call that ran past CALL_TIMEOUT: the test fails by name, and the
    processes then running say whether Wine or the program was waiting."""


def run(*args, cwd=None, open_files=None, program=None, env=None, merged=False):
    """Runs the program (or another, under the same emulator); open_files
    lowers its limit of open files (Linux); merged sends stderr where stdout
    goes, as 2>&1 does. A call that hangs is killed with all it started, and
    fails its test."""
    command = ([EMULATOR] if EMULATOR else []) + [program or PROGRAM] + list(args)

    def prepare():
        # Killed with this test, even when CTest kills it past its own timeout.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if open_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
    # A session of its own, so that whatever the call starts can be stopped with it.
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                               cwd=cwd, env=env or ENVIRONMENT,
                               preexec_fn=prepare, start_new_session=True)
    try:
        out, err = process.communicate(timeout=CALL_TIMEOUT)
    except subprocess.TimeoutExpired:
        running = subprocess.run(["ps", "-eo", "pid,ppid,sid,etime,args"], capture_output=True,
                                 text=True).stdout
        os.killpg(process.pid, signal.SIGKILL)
        process.stdout.close()
        if process.stderr:
            process.stderr.close()
        process.wait()
        raise CallDidNotFinish(f"{' '.join(command)} did not finish in {CALL_TIMEOUT} s; "
                               f"its session was {process.pid}; running then:\n{running}")
    # The program says something whenever it exits 1; silence is Wine's.
    if EMULATOR and process.returncode == 1 and not out and not err:
        raise AssertionError(f"{' '.join(command)}: exit status 1 and no output, which the "
                             "program never gives: Wine did not run it")
    return process.returncode, out, err


class Scratch(unittest.TestCase):
    def setUp(self):
        self.use_folders()

    def use_folders(self, root_name="server", update_name="update"):
        """A fresh scratch folder holding a module root and a version folder
        of those names, removed when the test ends."""
        self.dir = tempfile.mkdtemp(prefix="vcheck-program-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.root = os.path.join(self.dir, root_name)
        self.update = os.path.join(self.dir, update_name)
        os.makedirs(os.path.join(self.root, "system"))
        os.makedirs(self.update)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def module_file(self):
        return os.path.join(self.root, "system", "korlam.nlm")

    def version_file(self):
        return os.path.join(self.update, "korlam.ver")

    def pair(self, module, version):
        if module is not None:
            self.write(self.module_file(), module)
        if version is not None:
            self.write(self.version_file(), version)

    def check(self, *options):
        return run(*options, native(self.root), native(self.update))


class ExitStatus(Scratch):
    # The check's exit status for each answer.
    STATUS = {1: 12, 0: 0, -1: 11}
    # The installers' machine states, and numbers compared as numbers.
    CASES = MACHINE_STATES + [
        MachineState("newer_by_number", module_bytes(4, 10, 0), version_text(4, 9, 99), -1,
                     "installed 4.10.0 is newer than 4.9.99"),
    ]

    def test_each_answer_has_its_status(self):
        folders = [("server", "update"), (MIXED + " server", MIXED + " update")]
        for state, names in itertools.product(self.CASES, folders):
            with self.subTest(state.name, folders=names):
                self.use_folders(*names)
                self.pair(state.installed, state.version)
                code, out, err = self.check()
                status = self.STATUS[state.check_answer]
                self.assertEqual(code, status)
                self.assertTrue(out.startswith(state.check_line.encode()), out)
                # Each path as given, never a code page's "?" in place of a letter.
                self.assertNotIn(b"?", out)
                self.assertEqual(out.count(b"\n"), 1, out)
                self.assertEqual(err, b"")
                self.assertEqual(self.check("-q"), (status, b"", b""))

    def test_a_file_the_check_reads_without_a_record_says_why(self):
        cases = [
            # name, module, version file, status, what ends the reason
            ("version_file_saved_as_utf16", module_bytes(4, 2, 7), UTF16_VERSION, 11,
             b"korlam.ver; it starts with a UTF-16 byte-order mark, so it was saved as UTF-16 "
             b"(Notepad's \"Unicode\"); save it as ANSI or UTF-8 for the check to read it"),
            ("module_ends_with_its_marker", b"MZ " + MARKER, version_text(4, 3, 0), 12,
             b"korlam.nlm; the marker at byte 3 ends on the last byte read"),
            ("module_record_cut_short", MARKER + b"\x01", version_text(4, 3, 0), 12,
             b"korlam.nlm; the record at byte 0 is cut short by the end of the bytes read"),
            ("version_file_ends_with_its_marker", module_bytes(4, 2, 7), b"abc" + MARKER, 11,
             b"korlam.ver; the marker at byte 3 ends on the last byte read"),
            ("no_marker_no_more_words", b"MZ no record", version_text(4, 3, 0), 12,
             b"system" + (b"\\" if windows() else b"/") + b"korlam.nlm"),
        ]
        for name, module, version, status, ending in cases:
            with self.subTest(name):
                self.use_folders()
                self.pair(module, version)
                code, out, err = self.check()
                self.assertEqual((code, err), (status, b""))
                self.assertIn(b": no version record in ", out)
                self.assertTrue(out.endswith(ending + b"\n"), out)
                reason = json.loads(self.check("--json")[1])["reason"].encode()
                self.assertTrue(reason.endswith(ending), reason)

    def test_usage_errors(self):
        for args in [[], ["only-one"], ["a", "b", "c"], ["--bogus", "a/", "b/"], ["-x"],
                     ["--read"], ["--make-version-file"], ["--make-version-file", "a", "b"],
                     ["--read", "-q", "a"], ["--json", "--read", "a"],
                     ["--read", "--make-version-file", "a"], ["--make-version-file", "a", "--output"],
                     ["--exit=agent", "a/", "b/"],
                     ["--verify", "--exit=agent", "a/", "b/"], ["--install", "--exit", "a", "b/", "c/"],
                     ["--install", "--exit=zero", "a", "b/", "c/"]]:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 2)
                self.assertEqual(out, b"")
                self.assertIn(b"usage: vcheck", err)
                self.assertNotIn(b"hint", err)

    def test_a_quote_run_into_the_next_argument_gets_the_quoting_hint(self):
        # What the C runtime makes of: vcheck.exe --install D:\korlam.nlm "S:\" D:\
        for args in [["--install", "D:\\korlam.nlm", 'S:" D:\\'], ['S:" D:\\'],
                     ["--verify", 'S:" D:\\']]:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(b'hint: an argument holds a "', err)
                self.assertIn(b'double the last backslash ("S:\\\\")', err)

    def test_help_and_version_on_stdout(self):
        for args in [["--help"], ["-h"], ["--version"], ["a", "--help"]]:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, err), (0, b""))
                self.assertTrue(out.startswith(b"usage: vcheck") or out.startswith(b"vcheck 1."), out)
        code, out, _ = run("--help")
        for words in [b"--json", b"--read", b"--make-version-file", b"11", b"12"]:
            self.assertIn(words, out)

    def test_help_gives_the_statuses_each_command_exits_with(self):
        out = b" ".join(run("--help")[1].split())
        for words in [f"check: {EQUAL} equal, {KEEP} keep the installed module",
                      "12 install (the module is missing", "older), 2 usage error",
                      f"--install: {EQUAL} equal, {KEEP} keep, {INSTALLED} installed, "
                      f"{FAILED} failed", "seen, 1 otherwise", f"--output: {FAILED} when FILE",
                      "--verify: 0 whole, 14 not whole, 15 cannot tell",
                      f"version), {FAILED} a file cannot be read"]:
            self.assertIn(words.encode(), out)

    def test_double_dash_lets_a_prefix_start_with_a_dash(self):
        self.write(os.path.join(self.dir, "-root", "system", "korlam.nlm"), module_bytes(1, 0, 0))
        self.write(os.path.join(self.dir, "-v", "korlam.ver"), version_text(1, 0, 0))
        sep = "\\" if windows() else "/"
        self.assertEqual(run("--", "-root" + sep, "-v" + sep, cwd=self.dir)[0], 0)
        self.assertEqual(run("-q", "--", "-root" + sep, "-v" + sep, cwd=self.dir), (0, b"", b""))
        self.assertEqual(run("-root" + sep, "-v" + sep, cwd=self.dir)[0], 2)


class Json(Scratch):
    def parsed(self, out):
        # Strict UTF-8, then a standard parser: one object and nothing else.
        return json.loads(out.decode("utf-8", errors="strict"))

    def test_fields_of_a_comparison(self):
        for names in [("server", "update"), (MIXED, MIXED + " update")]:
            with self.subTest(folders=names):
                self.use_folders(*names)
                self.pair(module_bytes(4, 2, 7), version_text(-1, 0, 2147483647))
                code, out, err = self.check("--json")
                self.assertEqual((code, err), (11, b""))
                self.assertEqual(self.parsed(out), {
                    "result": -1,
                    "verdict": "keep",
                    "reason": "installed 4.2.7 is newer than -1.0.2147483647",
                    "module_path": native(self.root) + ("system\\korlam.nlm" if windows() else "system/korlam.nlm"),
                    "version_file_path": native(self.update) + "korlam.ver",
                    "installed": [4, 2, 7],
                    "wanted": [-1, 0, 2147483647],
                })

    def test_records_not_read_are_null(self):
        cases = [("module_missing", None, version_text(1, 0, 0), 1, None, None),
                 ("version_missing", module_bytes(1, 2, 3), None, -1, None, None),
                 ("version_unversioned", module_bytes(1, 2, 3), b"x", -1, [1, 2, 3], None),
                 # Each head is decoded where it is read, though the module's
                 # missing record answers first.
                 ("module_unversioned", b"MZ", version_text(1, 0, 0), 1, None, [1, 0, 0])]
        for name, module, version, result, installed, wanted in cases:
            with self.subTest(name):
                self.use_folders()
                self.pair(module, version)
                document = self.parsed(self.check("--json")[1])
                self.assertEqual(document["result"], result)
                self.assertEqual(document["installed"], installed)
                self.assertEqual(document["wanted"], wanted)

    def test_hostile_path_bytes_give_valid_json(self):
        if windows():
            hostile = ['a"b\\c', "tab\there", "caf\u00e9 d'or", "semi;colon{}[]"]
        else:
            hostile = [b'a"b\\c', b"tab\there\nline\x01\x1f\x7f", b"caf\xc3\xa9",
                       b"bad\xff\xfe\x80end", b"sep\xe2\x80\xa8x", b"\xed\xa0\x80surrogate",
                       b"\xf4\x90\x80\x80big", b"\xc0\xafoverlong", b"cut\xe2\x82x\xf0\x9f\x98",
                       # A second byte past its range; overlong 3- and 4-byte
                       # forms; a continuation byte below 0x80.
                       b"high\xc3\xc0", b"\xe0\x80\xafthree", b"\xf0\x80\x80\xaffour",
                       b"low\xe2\x82\x7f"]
        self.pair(None, version_text(3, 0, 0))
        for name in hostile:
            with self.subTest(name=name):
                if windows():
                    prefix = native(os.path.join(self.dir, name))
                    expected = prefix
                else:
                    prefix = os.path.join(os.fsencode(self.dir), name) + b"/"
                    expected = prefix.decode("utf-8", errors="replace")
                # Absent: the reason names the path.
                document = self.parsed(run("--json", prefix, native(self.update))[1])
                self.assertEqual(document["reason"], "no installed module at " + document["module_path"])
                self.assertTrue(document["module_path"].startswith(expected), document)
                if windows():
                    continue
                # Present: the check reads it through the same bytes.
                self.write(os.path.join(os.fsdecode(prefix), "system", "korlam.nlm"), module_bytes(3, 0, 0))
                document = self.parsed(run("--json", prefix, native(self.update))[1])
                self.assertEqual((document["verdict"], document["installed"]), ("equal", [3, 0, 0]))

    def test_overlong_prefix_has_no_path(self):
        self.pair(module_bytes(1, 0, 0), version_text(1, 0, 0))
        cases = [("x" * 600, native(self.update), "module_path", "module root too long: "),
                 (native(self.root), "y" * 600, "version_file_path", "version folder too long: ")]
        # --verify names the prefix it refused as the check does.
        for (root, update, field, reason), command in itertools.product(cases, ([], ["--verify"])):
            with self.subTest(field, command=command):
                document = self.parsed(run("--json", *command, root, update)[1])
                self.assertIsNone(document[field])
                self.assertTrue(document["reason"].startswith(reason), document)
                self.assertIn("x" * 500 if field == "module_path" else "y" * 500, document["reason"])


class Read(Scratch):
    def read(self, *files):
        return run("--read", *[native(f, folder=False) for f in files])

    CASES = [
        # name, file name, bytes, status, words in the line
        ("module_seen", "a.nlm", module_bytes(4, 2, 7, before=b"x" * 100), 0,
         [b"module, version 4.2.7, marker at byte 100"]),
        ("version_seen", "korlam.ver", b"head\n" + MARKER + b"::4::3::0", 0,
         [b"version file, version 4.3.0, marker at byte 5"]),
        ("version_name_any_case", "KORLAM.VER", MARKER + b"::1::2::3", 0,
         [b"version file, version 1.2.3"]),
        ("fields_missing", "korlam.ver", MARKER + b" major::4 minor::x", 0,
         [b"version 4.0.0", b'minor: no digit after "::", read as 0',
          b'revision: no "::", read as 0']),
        ("no_marker_in_head_one_later", "late.nlm", b"z" * 5000 + module_bytes(1, 0, 0, before=b""), 1,
         [b"no marker in the first 2048 bytes", b"one at byte 5000"]),
        ("no_marker_at_all", "none.nlm", b"z" * 3000, 1,
         [b"no marker in the first 2048 bytes\n"]),
        ("marker_across_the_head_end", "across.ver", b"z" * 2044 + MARKER + b"::1", 1,
         [b"no marker in the first 2048 bytes", b"one at byte 2044"]),
        ("marker_ends_on_last_byte_read", "end.nlm", b"z" * 2040 + module_bytes(1, 0, 0, before=b""), 1,
         [b"the marker at byte 2040 ends on the last byte read"]),
        ("short_file_ends_with_marker", "end.ver", b"abc" + MARKER, 1,
         [b"the marker at byte 3 ends on the last byte read"]),
        ("head_is_the_marker_alone", "only.ver", MARKER, 1,
         [b"the marker at byte 0 ends on the last byte read"]),
        ("record_cut_by_head", "cut.nlm", b"z" * 2030 + module_bytes(1, 0, 0, before=b""), 1,
         [b"the record at byte 2030 is cut short"]),
        ("record_cut_by_file_end", "short.nlm", MARKER + b"\x01\x00\x00", 1,
         [b"the record at byte 0 is cut short"]),
        ("named_like_no_version_file", "korlam.vdr", module_bytes(4, 2, 7), 0,
         [b"module, version 4.2.7"]),
        # Past the head the whole file is searched, in windows of 64 KiB.
        ("marker_in_a_later_window", "later.nlm", b"z" * 150000 + module_bytes(1, 0, 0, before=b""), 1,
         [b"no marker in the first 2048 bytes; one at byte 150000, not wholly"]),
        ("marker_across_a_window_boundary", "boundary.nlm",
         b"z" * 65529 + module_bytes(1, 0, 0, before=b""), 1, [b"; one at byte 65529, not wholly"]),
        ("no_marker_in_a_big_file", "big.nlm", b"z" * 200000, 1,
         [b"no marker in the first 2048 bytes\n"]),
        # Past the head, the first read of the search ends at byte 67584.
        ("marker_at_2041_one_byte_past_the_head", "late2041.nlm",
         b"z" * 2041 + module_bytes(1, 0, 0, before=b""), 1, [b"; one at byte 2041, not wholly"]),
        ("marker_ends_the_first_search_block", "edge.nlm",
         b"z" * 67576 + module_bytes(1, 0, 0, before=b""), 1, [b"; one at byte 67576, not wholly"]),
        ("marker_across_the_first_search_blocks_end", "across_edge.nlm",
         b"z" * 67577 + module_bytes(1, 0, 0, before=b""), 1, [b"; one at byte 67577, not wholly"]),
        ("marker_one_byte_into_the_first_search_block", "into_edge.nlm",
         b"z" * 67583 + module_bytes(1, 0, 0, before=b""), 1, [b"; one at byte 67583, not wholly"]),
        ("file_past_the_head_ends_with_its_marker", "ends.nlm", b"z" * 5000 + MARKER, 1,
         [b"; one at byte 5000, not wholly"]),
        ("file_ends_with_its_marker_with_the_first_search_block", "ends_edge.nlm",
         b"z" * 67576 + MARKER, 1, [b"; one at byte 67576, not wholly"]),
        ("in_a_folder_no_code_page_spells", os.path.join(MIXED, "korlam.ver"), MARKER + b"::5::0::1", 0,
         [b"version file, version 5.0.1"]),
        # Saved as UTF-16, as Notepad's "Unicode" saves it: the cause is named.
        ("version_file_saved_as_utf16", "korlam.ver", UTF16_VERSION, 1,
         [b"no marker in the first 2048 bytes; it starts with a UTF-16 byte-order mark",
          b"save it as ANSI or UTF-8"]),
        ("module_saved_as_utf16_big_endian", "be.nlm", b"\xfe\xff" + "VeRsIoN#".encode("utf-16-be"), 1,
         [b"UTF-16 byte-order mark"]),
        ("no_mark_no_word_of_it", "plain.ver", b"\xff\xfd nothing", 1, [b"2048 bytes\n"]),
    ]

    def test_each_situation_in_words(self):
        for name, file_name, data, status, words in self.CASES:
            with self.subTest(name):
                path = self.write(os.path.join(self.dir, file_name), data)
                code, out, err = self.read(path)
                self.assertEqual((code, err), (status, b""), out)
                self.assertTrue(out.startswith(native(path, folder=False).encode() + b": "), out)
                for word in words:
                    self.assertIn(word, out)

    def test_a_seen_records_line_holds_its_words_and_nothing_else(self):
        shipped = module_bytes(4, 3, 0)
        no_separator = b': no "::", read as 0'
        # Each file fills the head it is read into: what the words leave
        # unwritten would show those bytes.
        filler = b"\n" + b"y" * 3000
        cases = [
            # name, file name, bytes, the line after the path
            ("module", "a.nlm", module_bytes(4, 2, 7, before=b"x" * 100, after=filler),
             b"module, version 4.2.7, marker at byte 100"),
            ("version_file", "korlam.ver", b"head\n" + MARKER + b"::4::3::0" + filler,
             b"version file, version 4.3.0, marker at byte 5"),
            ("no_separator_anywhere", "korlam.ver", MARKER + b" 4 3 0" + filler,
             b"version file, version 0.0.0, marker at byte 0; major" + no_separator
             + b"; minor" + no_separator + b"; revision" + no_separator),
            ("one_field_without_digits", "korlam.ver", MARKER + b" major::4 minor::x" + filler,
             b'version file, version 4.0.0, marker at byte 0; minor: no digit after "::", '
             b'read as 0; revision' + no_separator),
            ("naming_the_module", "korlam.ver", version_text_naming(4, 3, 0, shipped) + filler,
             b"version file, version 4.3.0, marker at byte 15; the module's size %d bytes; "
             b"its SHA-256 %s" % (len(shipped), hashlib.sha256(shipped).hexdigest().encode())),
        ]
        for name, file_name, data, words in cases:
            with self.subTest(name):
                path = self.write(os.path.join(self.dir, name, file_name), data)
                self.assertEqual(self.read(path),
                                 (0, native(path, folder=False).encode() + b": " + words + b"\n",
                                  b""))

    def test_every_file_is_read_and_the_worst_status_wins(self):
        good = self.write(os.path.join(self.dir, "good.nlm"), module_bytes(1, 0, 0))
        bad = self.write(os.path.join(self.dir, "bad.ver"), b"nothing")
        missing = os.path.join(self.dir, "missing.nlm")
        code, out, err = self.read(good, missing, bad, good)
        self.assertEqual(code, 1)
        self.assertEqual(out.count(b"\n"), 3, out)
        self.assertIn(b"cannot open " + native(missing, folder=False).encode(), err)
        self.assertEqual(self.read(good, good), (0, self.read(good)[1] * 2, b""))
        code, out, err = self.read(self.dir)
        self.assertEqual((code, out), (1, b""))
        self.assertIn(b"a folder, not a file", err)

    def test_a_file_named_dash(self):
        self.write(os.path.join(self.dir, "-"), module_bytes(4, 2, 7))
        self.assertEqual(run("--read", "-", cwd=self.dir)[:2],
                         (0, b"-: module, version 4.2.7, marker at byte 8\n"))

    def test_more_files_than_may_be_open_at_once(self):
        if windows():
            self.skipTest("a limit of open files is set through Linux")
        good = self.write(os.path.join(self.dir, "good.nlm"), module_bytes(1, 0, 0))
        code, out, err = run("--read", *[good] * 64, open_files=32)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.count(b"version 1.0.0"), 64)

    def test_a_device_is_not_a_regular_file(self):
        if windows():
            self.skipTest("no /dev/null")
        self.assertEqual(run("--read", "/dev/null")[::2],
                         (1, b"vcheck: cannot open /dev/null: not a regular file\n"))

    def test_a_named_pipe_is_refused_not_read(self):
        fifo = os.path.join(self.dir, "pipe.nlm")
        os.mkfifo(fifo)
        code, out, err = self.read(fifo)
        self.assertEqual((code, out), (1, b""))
        self.assertIn(b"cannot open " + native(fifo, folder=False).encode(), err)


class MakeVersionFile(Scratch):
    def test_round_trip_gives_equal(self):
        for triple in [(4, 2, 7), (0, 0, 0), (-1, -2147483648, 2147483647), (10, -3, 0)]:
            with self.subTest(triple=triple):
                self.pair(module_bytes(*triple), None)
                code, out, err = run("--make-version-file", native(self.module_file(), folder=False))
                self.assertEqual((code, err), (0, b""))
                self.write(self.version_file(), out)
                self.assertEqual(self.check("-q")[0], 0)
                code, out, _ = self.check("--json")
                self.assertEqual(json.loads(out)["wanted"], list(triple))

    def test_options_anywhere_before_the_module(self):
        module = native(self.module_file(), folder=False)
        self.pair(module_bytes(4, 2, 7), None)
        expected = (b"VeRsIoN# major::4 minor::2 revision::7 size::%d sha256::%s\n"
                    % (len(module_bytes(4, 2, 7)),
                       hashlib.sha256(module_bytes(4, 2, 7)).hexdigest().encode()))
        for args in [["--make-version-file", "--", module], [module, "--make-version-file"]]:
            with self.subTest(args=args):
                self.assertEqual(run(*args), (0, expected, b""))
        code, out, err = run("--make-version-file", module, "--read")
        self.assertEqual((code, out), (2, b""))
        self.assertIn(b"choose one of --install, --verify, --read and --make-version-file", err)

    def test_output_writes_the_file_whole_in_utf8(self):
        shipped = module_bytes(4, 3, 0, b"MZ ", b"y" * 100000)
        self.pair(shipped, b"\xff\xfeold text saved as UTF-16")
        module = native(self.module_file(), folder=False)
        _, printed, _ = run("--make-version-file", module)
        code, out, err = run("--make-version-file", "--output", native(self.version_file(), False),
                             module)
        self.assertEqual((code, out, err), (0, b"", b""))
        with open(self.version_file(), "rb") as f:
            written = f.read()
        # The printed line, with the line end of the system's text files, and no byte-order mark.
        self.assertEqual(written, printed.replace(b"\n", b"\r\n") if windows() else printed)
        self.assertIn(b" size::%d sha256::%s" % (len(shipped),
                                                hashlib.sha256(shipped).hexdigest().encode()),
                      written)
        self.assertEqual(sorted(os.listdir(self.update)), ["korlam.ver"])
        self.assertEqual(self.check("-q")[0], 0)
        code, out, _ = run("--read", native(self.version_file(), folder=False))
        self.assertEqual(code, 0)
        self.assertIn(b"; the module's size %d bytes; its SHA-256 %s"
                      % (len(shipped), hashlib.sha256(shipped).hexdigest().encode()), out)

    def test_output_that_cannot_be_written_leaves_nothing(self):
        self.pair(module_bytes(4, 3, 0), None)
        module = native(self.module_file(), folder=False)
        no_file = b"it names no file, or is too long; it is as it was"
        long_name = os.path.join(self.update, "v" * (520 - len(self.update) - 1))
        # name, FILE, words: the system's own where it gave an error
        for name, target, words in [
                ("missing_folder", os.path.join(self.dir, "absent", "korlam.ver"), None),
                ("a_folder", self.update + os.sep, no_file),
                ("520_characters", long_name, no_file)]:
            with self.subTest(name):
                code, out, err = run("--make-version-file", "--output",
                                     native(target, folder=False), module)
                self.assertEqual((code, out), (13, b""))
                self.assertIn(b"it is as it was", err)
                if words is None:
                    self.assertNotIn(no_file, err)
                else:
                    self.assertIn(b"cannot write " + native(target, folder=False).encode() + b": "
                                  + words, err)
                self.assertEqual(os.listdir(self.update), [])
        for args in [["--output"], ["--output", "x.ver", native(self.root), native(self.update)],
                     ["--make-version-file", module, "--output", "a.ver", "--output", "b.ver"]]:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(b"--output", err)

    def test_a_module_past_512_mib_is_hashed_as_hashlib_hashes_it(self):
        # Past 512 MiB its length in bits no longer fits in 32 bits.
        module = module_bytes(4, 3, 0)
        self.write(self.module_file(), module)
        size = 600 << 20
        os.truncate(self.module_file(), size)
        digest = hashlib.sha256()
        with open(self.module_file(), "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        code, out, err = run("--make-version-file", native(self.module_file(), folder=False))
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, b"VeRsIoN# major::4 minor::3 revision::0 size::%d sha256::%s\n"
                         % (size, digest.hexdigest().encode()))

    def test_no_record_no_text(self):
        for name, data in [("unversioned", b"MZ nothing"), ("cut", MARKER + b"\x01"), ("missing", None)]:
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".nlm")
                if data is not None:
                    self.write(path, data)
                code, out, err = run("--make-version-file", native(path, folder=False))
                self.assertEqual((code, out), (1, b""))
                self.assertIn(native(path, folder=False).encode(), err)


class Verify(Scratch):
    """vcheck --verify MODULE_ROOT VERSION_DIR: the installed module held to
    the size and SHA-256 that the version file gives."""

    def made_version_file(self, module):
        """The version file that --make-version-file writes for module."""
        source = self.write(os.path.join(self.dir, "made", "korlam.nlm"), module)
        code, out, err = run("--make-version-file", native(source, folder=False))
        self.assertEqual(code, 0, err)
        return out

    def test_each_state_of_the_installed_module(self):
        shipped = module_bytes(4, 3, 0, b"MZ ", bytes(range(256)) * 1200)
        made = self.made_version_file(shipped)
        rebuilt = shipped[:-1] + b"?"
        cases = [
            # name, installed, version file, status, words
            ("whole", shipped, made, 0, b"whole: the installed module is the %d bytes"
             % len(shipped)),
            ("torn_prefix", shipped[:100000], made, 14,
             b"not_whole: the installed module has 100000 bytes, where "),
            ("torn_with_a_zero_tail", shipped[:100000] + bytes(len(shipped) - 100000), made, 14,
             b"but another SHA-256"),
            ("rebuilt_under_the_same_version", rebuilt, made, 14, b"but another SHA-256"),
            ("digest_in_upper_case", shipped,
             re.sub(rb"sha256::[0-9a-f]{64}", lambda m: m.group(0)[:8] + m.group(0)[8:].upper(),
                    made), 0, b"whole: the installed module is the %d bytes" % len(shipped)),
            ("version_file_without_size_and_digest", shipped, version_text(4, 3, 0), 15,
             b"gives no size and SHA-256 of the module"),
            # One of the two alone, though it is the module's, tells nothing whole.
            ("version_file_with_its_size_alone", shipped,
             re.sub(rb" sha256::[0-9a-f]{64}", b"", made), 15,
             b"gives no size and SHA-256 of the module"),
            ("version_file_with_its_digest_alone", shipped, re.sub(rb" size::[0-9]+", b"", made),
             15, b"gives no size and SHA-256 of the module"),
            ("version_file_of_another_version", shipped,
             self.made_version_file(module_bytes(4, 2, 7)), 15,
             b"installed 4.3.0 is not the 4.2.7 that "),
        ]
        for name, installed, version, status, words in cases:
            with self.subTest(name):
                self.pair(installed, version)
                code, out, err = self.check("--verify")
                self.assertEqual((code, err), (status, b""))
                self.assertIn(words, out)
                self.assertEqual(self.check("--verify", "-q"), (status, b"", b""))
                answer = json.loads(self.check("--verify", "--json")[1])
                # A module of another size than named is told by its size, never read whole.
                named = answer["wanted_size"]
                digest = (hashlib.sha256(installed).hexdigest()
                          if named is None or named == len(installed) else None)
                self.assertEqual((answer["outcome"], answer["size"], answer["sha256"]),
                                 (out.split(b":")[0].decode(), len(installed), digest))

    def test_a_file_that_cannot_be_read_is_a_failure(self):
        made = self.made_version_file(module_bytes(4, 3, 0))
        for name, installed, version, words in [
                ("no_module", None, made, b"no installed module at"),
                ("no_version_file", module_bytes(4, 3, 0), None, b"korlam.ver"),
                ("version_file_without_record", module_bytes(4, 3, 0), b"nothing", b"no version record in"),
                ("version_file_saved_as_utf16", module_bytes(4, 3, 0), UTF16_VERSION,
                 b"korlam.ver; it starts with a UTF-16 byte-order mark")]:
            with self.subTest(name):
                self.use_folders()
                self.pair(installed, version)
                code, out, err = self.check("--verify", "-q")
                self.assertEqual((code, out), (13, b""))
                self.assertIn(b"vcheck: error: ", err)
                self.assertIn(words, err)
                answer = json.loads(self.check("--verify", "--json")[1])
                self.assertEqual(answer["outcome"], "error")

class SeparatorHint(Scratch):
    def test_a_folder_without_separator_gets_a_hint(self):
        self.pair(module_bytes(1, 0, 0), version_text(1, 0, 0))
        root = native(self.root, folder=False)
        code, out, err = run(root, native(self.update))
        # The prefix is still used as given.
        self.assertEqual(code, 12)
        self.assertIn(b"no installed module at " + root.encode() + b"system", out)
        self.assertIn(b"hint", err)
        self.assertIn((native(self.root)).encode(), err)
        self.assertEqual(run("-q", root, native(self.update)), (12, b"", b""))
        update = native(self.update, folder=False)
        code, out, err = run(native(self.root), update)
        self.assertEqual(code, 11)
        self.assertIn(b"no version file at " + update.encode() + b"korlam.ver", out)
        self.assertEqual(err.count(b"hint"), 1, err)
        self.assertIn(b"pass " + native(self.update).encode(), err)

    def test_no_hint_when_it_does_not_apply(self):
        self.pair(module_bytes(1, 0, 0), version_text(1, 0, 0))
        self.write(os.path.join(self.dir, "pre_system", "korlam.nlm"), module_bytes(1, 0, 0))
        roots = [native(self.root), native(os.path.join(self.dir, "pre_"), folder=False),
                 native(os.path.join(self.dir, "absent"), folder=False)]
        if windows():
            # A forward slash ends a folder too; "Z:" names the drive's current
            # folder, which a separator would change to its root.
            roots += [native(self.root, folder=False) + "/", "Z:"]
        for root in roots:
            with self.subTest(root=root):
                self.assertEqual(run(root, native(self.update), cwd=self.dir)[2], b"")

    def test_a_drive_relative_folder_gets_a_hint(self):
        if not windows():
            self.skipTest("drive letters are Windows's")
        os.makedirs(os.path.join(self.dir, "s"))
        # "Z:s" is the folder s in the drive's current folder, here self.dir.
        code, out, err = run("Z:s", native(self.update), cwd=self.dir)
        self.assertEqual(code, 12)
        self.assertIn(b"no installed module at Z:ssystem\\korlam.nlm", out)
        self.assertEqual(err.splitlines(), [b"vcheck: hint: Z:s is a folder but does not end "
                                            b"with a separator; to look inside it, pass Z:s\\"])


# --install's statuses: 0 equal, 11 keep, 10 installed, 13 failed.
EQUAL, KEEP, INSTALLED, FAILED = 0, 11, 10, 13
SHIPPED = module_bytes(4, 3, 0, b"MZ shipped ", b"x" * 70000)


def run_batch(*words, cwd, vcheck=None):
    """A batch file and its arguments run by Wine's cmd in cwd, with VCHECK
    naming the program under test, or vcheck."""
    env = dict(ENVIRONMENT, VCHECK=vcheck or native(os.path.abspath(PROGRAM), folder=False))
    return run("/c", *words, program="cmd", env=env, cwd=cwd)


class BatchFile(Scratch):
    """The archive's sample batch file, examples/scripts/deploy.cmd, run by
    Wine's cmd over a drive root and a share, as a deployment runs it."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                          "scripts", "deploy.cmd")

    def deploy(self, *folders, vcheck=None):
        return run_batch(native(os.path.abspath(self.SCRIPT), folder=False), *folders,
                         cwd=self.dir, vcheck=vcheck)

    def test_a_program_that_gives_no_answer_is_a_failure(self):
        if not windows():
            self.skipTest("a batch file is Windows's")
        # A program that is not there (cmd's 9009), and one whose status is
        # none of the program's (xcopy, refusing the arguments).
        for vcheck in ("C:\\nope\\vcheck.exe", "xcopy.exe"):
            with self.subTest(vcheck):
                code, out, err = self.deploy(native(self.update), native(self.root), vcheck=vcheck)
                self.assertEqual(code, 1, (out, err))
                self.assertIn(b'": FAILED, "%s" did not run or gave status ' % vcheck.encode(),
                              out)

    def test_deploys_to_a_drive_root_and_a_share_and_says_what_each_got(self):
        if not windows():
            self.skipTest("a batch file is Windows's")
        import installer_machine as machine
        media = self.write(os.path.join(self.update, "korlam.nlm"), machine.SHIPPED)
        drive = wine_session.map_volume(self, ENVIRONMENT, "drive_root",
                                        os.path.join(self.dir, "drive"))
        share = wine_session.map_volume(self, ENVIRONMENT, "share",
                                        os.path.join(self.dir, "share"))
        newer = module_bytes(4, 10, 0)
        self.write(os.path.join(self.dir, "share", "system", "korlam.nlm"), newer)
        cases = [
            # name, version file, exit status, words, the drive's module, the share's
            ("installed_and_kept", machine.SHIPPED_VERSION, 0,
             [f'"{drive}": installed', f'"{share}": kept, newer'], machine.SHIPPED, newer),
            ("broken_media", None, 1,
             [f'"{drive}": FAILED, its module as it was', f'"{share}": FAILED'], None, newer),
        ]
        for name, version, status, words, on_drive, on_share in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.dir, "drive", "system"), ignore_errors=True)
                if version is None:
                    os.remove(self.version_file())
                else:
                    self.write(self.version_file(), version)
                # The media folder as a user quotes it, with its final backslash doubled.
                code, out, err = self.deploy(native(self.update)[:-1] + "\\\\", drive, share)
                self.assertEqual(code, status, (out, err))
                for line in words:
                    self.assertIn(line.encode(), out)
                self.assertEqual(small_volume.module_in(os.path.join(self.dir, "drive", "system")),
                                 on_drive)
                self.assertEqual(small_volume.module_in(os.path.join(self.dir, "share", "system")),
                                 on_share)
        self.assertTrue(os.path.exists(media))


class Harness(unittest.TestCase):
    """What the tests' own running of the program promises."""

    def test_a_call_ends_with_the_test_that_made_it(self):
        # A test killed from outside, as CTest kills one past its timeout,
        # takes its call with it: nothing it ran spins on.
        here = os.path.dirname(os.path.abspath(__file__))
        script = (f"import sys; sys.path.insert(0, {here!r}); import test_program as t; "
                  "t.run('300', program='sleep')")
        test = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.DEVNULL)
        self.addCleanup(test.wait)
        self.addCleanup(test.kill)
        call = None
        for _ in range(500):
            call = next((pid for pid in os.listdir("/proc") if pid.isdigit() and
                         self.parent_of(pid) == test.pid), None)
            if call:
                break
            time.sleep(0.01)
        self.assertIsNotNone(call, "the call never started")
        test.kill()
        test.wait()
        for _ in range(500):
            if self.parent_of(call) is None:
                break
            time.sleep(0.01)
        self.assertIsNone(self.parent_of(call), "the call outlived its test")

    @staticmethod
    def parent_of(pid):
        """A running process's parent, or None once it is gone or a zombie."""
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        return None if fields[0] == "Z" else int(fields[1])


class DocumentedCommands(Scratch):
    """Every command line of docs/program.md prints what the guide shows.

    A fence's info string says how its block runs. ```console alone is a
    session that doc_console.py runs in the source folder. A word after the
    language names one of LAYOUTS, which is laid out in a scratch folder for
    the block to run here: ```console on Linux, each "$ " line by bash with
    the guide's LINUX_FOLDERS standing for the scratch folders; ```powershell
    and ```bat under Wine, with the guide's volumes mapped to the scratch
    folders, a "PS> " line of plain words as the program given those words
    (which is what PowerShell passes) and a "C:\\vcheck>" line by cmd in the
    folder the archive is unpacked to. A command's lines are what it prints
    on stdout, then on stderr, as a console shows them."""

    DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "program.md")
    # Each language's prompt, and whether its lines are Windows's.
    PROMPTS = {"console": ("$ ", False), "powershell": ("PS> ", True),
               "bat": ("C:\\vcheck>", True)}
    # The guide's Linux folders, and the scratch folders that stand for them.
    LINUX_FOLDERS = {"/media/update/": "update", "/srv/volume/": "server"}
    # The guide's volumes, D:\, S:\ and \\SERVER2\SYS\, and their scratch folders.
    WINDOWS_VOLUMES = {"media_drive": "update", "drive_root": "server", "second_share": "server2"}
    # The module on the guide's media: 4.3.0, 1 MiB.
    GUIDE_MODULE = module_bytes(4, 3, 0, b"MZ korlam module ", b"\x5a" * ((1 << 20) - 37))
    OLDER = module_bytes(4, 2, 7)
    # The server's module in each layout (None: none), and whether its
    # system folder is a small volume that the copy fills.
    LAYOUTS = {"older": (OLDER, False), "torn": (GUIDE_MODULE[:300 << 10], False),
               "rebuilt": (GUIDE_MODULE[:-4] + b"bild", False), "full-volume": (OLDER, True),
               "release": (None, False)}
    # A copy's temporary name holds 16 hex digits of its own each run.
    TEMP_DIGITS = re.compile(r"(?<=korlam\.nlm\.)[0-9a-f]{16}(?=\.tmp)")
    # What PowerShell reads in a line beyond plain words.
    POWERSHELL_SYNTAX = set("\"'$`;|&(){}@#<>,")
    # The first line of each block that no test runs: no PowerShell is installed here.
    UNRUN = [r"$vcheck = 'C:\vcheck\x86\vcheck.exe'; $media = 'D:\'; $failed = $false"]

    def blocks(self):
        """(language, layout or None, lines) of each fenced block."""
        with open(self.DOC, encoding="utf-8") as f:
            text = f.read()
        for info, body in re.findall(r"^```([^\n]*)\n(.*?)^```$", text, re.S | re.M):
            words = info.split() or [""]
            yield words[0], words[1] if len(words) > 1 else None, body.splitlines()

    def sessions(self, prompt, lines):
        """(command, expected lines) of each command in a block's lines."""
        self.assertTrue(lines and lines[0].startswith(prompt), f"no {prompt!r} command: {lines}")
        starts = [n for n, line in enumerate(lines) if line.startswith(prompt)] + [len(lines)]
        for start, end in zip(starts, starts[1:]):
            yield lines[start][len(prompt):], lines[start + 1:end]

    def lay_out(self, layout):
        """Fresh scratch folders for layout: the media, the server with its
        module, a second server with a newer one, a build's dist\\ and the
        archive's examples\\; on Windows, the guide's volumes mapped to them."""
        installed, small = self.LAYOUTS[layout]
        self.use_folders()
        self.write(os.path.join(self.update, "korlam.nlm"), self.GUIDE_MODULE)
        self.write(self.version_file(), version_text_naming(4, 3, 0, self.GUIDE_MODULE))
        self.write(os.path.join(self.dir, "server2", "system", "korlam.nlm"),
                   module_bytes(4, 10, 0))
        self.write(os.path.join(self.dir, "dist", "system", "korlam.nlm"), self.GUIDE_MODULE)
        os.makedirs(os.path.join(self.dir, "archive", "examples"))
        os.makedirs(os.path.join(self.root, "Program Files", "Korlam"))
        shutil.copy(BatchFile.SCRIPT, os.path.join(self.dir, "archive", "examples", "deploy.cmd"))
        system = os.path.join(self.root, "system")
        if small:
            volume = small_volume.mounted(system)
            volume.__enter__()
            self.addCleanup(volume.__exit__, None, None, None)
            small_volume.lay_out_full_system(system, installed)
        elif installed is not None:
            self.write(self.module_file(), installed)
        if windows():
            for volume, folder in self.WINDOWS_VOLUMES.items():
                wine_session.map_volume(self, ENVIRONMENT, volume, os.path.join(self.dir, folder))

    def linux_paths(self, text):
        for documented, folder in self.LINUX_FOLDERS.items():
            text = text.replace(documented, os.path.join(self.dir, folder) + "/")
        return text

    def printed(self, language, command):
        """The lines a command prints, stdout then stderr."""
        if language == "console":
            env = dict(ENVIRONMENT,
                       PATH=os.path.dirname(PROGRAM) + os.pathsep + ENVIRONMENT["PATH"])
            done = subprocess.run(["bash", "-c", self.linux_paths(command)], cwd=self.dir, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=CALL_TIMEOUT)
            out, err = done.stdout, done.stderr
        elif language == "powershell":
            # A word in single quotes is passed as it stands, spaces and all.
            words = [word[1:-1] if word.startswith("'") else word
                     for word in re.findall(r"'[^']*'|\S+", command)]
            self.assertEqual(words[0], "vcheck.exe", command)
            self.assertFalse(self.POWERSHELL_SYNTAX & set(re.sub(r"'[^']*'", "", command)),
                             f"{command}: PowerShell would read more than plain words in it")
            code, out, err = run(*words[1:])
        else:
            code, out, err = run_batch(*command.split(), cwd=os.path.join(self.dir, "archive"))
        return (out + err).decode("utf-8").splitlines()

    def assert_prints(self, language, command, expected):
        if language == "console":
            expected = [self.linux_paths(line) for line in expected]
        printed = self.printed(language, command)
        patterns = ["[0-9a-f]{16}".join(map(re.escape, self.TEMP_DIGITS.split(line)))
                    for line in expected]
        self.assertTrue(len(printed) == len(patterns) and all(
            re.fullmatch(pattern, line) for pattern, line in zip(patterns, printed)),
            f"{command}\n  expected: {expected}\n  printed:  {printed}")

    def test_each_command_line_prints_what_the_guide_shows(self):
        ran = 0
        for number, (language, layout, lines) in enumerate(self.blocks(), 1):
            if layout is None:
                continue
            with self.subTest(block=number, layout=layout, first=lines[:1]):
                self.assertIn(language, self.PROMPTS)
                self.assertIn(layout, self.LAYOUTS)
                prompt, windows_lines = self.PROMPTS[language]
                if windows_lines != windows():
                    self.skipTest(f"a {language} block runs " +
                                  ("under Wine" if windows_lines else "on Linux"))
                try:
                    self.lay_out(layout)
                    for command, expected in self.sessions(prompt, lines):
                        self.assert_prints(language, command, expected)
                finally:
                    self.doCleanups()
                ran += 1
        self.assertGreater(ran, 0, "no block of the guide ran")

    def test_deployment_tools_take_what_help_gives_as_success(self):
        # --install's statuses that --help gives, but failed and usage error.
        code, out, _ = run("--help")
        self.assertEqual(code, 0)
        install = out.decode().split("--install: ", 1)[1].split(".", 1)[0]
        success = {int(status) for status, what in re.findall(r"(\d+) ([a-z ]+)", install)
                   if what.strip() not in ("failed", "usage error")}
        self.assertEqual(success, {0, 10, 11}, install)
        with open(self.DOC, encoding="utf-8") as f:
            text = f.read()
        section = text.split("### Deployment tools", 1)[1].split("\n## ", 1)[0]
        lists = re.findall(r"[\[(]((?:\d+, )+\d+)[\])]", section)
        self.assertGreaterEqual(len(lists), 4, section)
        for listed in lists:
            self.assertEqual({int(n) for n in listed.split(", ")}, success, listed)
        self.assertIn(f"changed_when: run.rc == {INSTALLED}", section)

    def test_the_powershell_loop_is_the_only_block_no_test_runs(self):
        # Bare console blocks run in doc_console.py, yaml ones in AnsiblePlaybook.
        unrun = [lines[0] for language, layout, lines in self.blocks()
                 if layout is None and language not in ("console", "yaml")]
        self.assertEqual(unrun, self.UNRUN)


class AnsiblePlaybook(Scratch):
    """The guide's Ansible tasks, run by ansible-playbook against this machine
    over fresh, older, equal, newer and broken media: each says changed for
    an install alone, failed for broken media alone, and leaves the module
    the state's."""

    # name, installed module, version file, changed, failed, module afterwards
    STATES = [
        ("fresh", None, version_text(4, 3, 0), True, False, SHIPPED),
        ("older", module_bytes(4, 2, 7), version_text(4, 3, 0), True, False, SHIPPED),
        ("equal", SHIPPED, version_text(4, 3, 0), False, False, SHIPPED),
        ("newer", module_bytes(5, 0, 0), version_text(4, 3, 0), False, False,
         module_bytes(5, 0, 0)),
        ("broken_media", module_bytes(4, 2, 7), version_text(4, 3, 1), False, True,
         module_bytes(4, 2, 7)),
    ]

    def tasks(self):
        """Each yaml block of the guide: its lines."""
        return [lines for language, _, lines in DocumentedCommands.blocks(self)
                if language == "yaml"]

    def task_for(self, lines, folder):
        """A block's task on the folders below folder, kept going when it fails."""
        media, server = (os.path.join(self.dir, folder, name) + "/" for name in ("update", "server"))
        text = "\n".join(lines).replace("/media/update/", media).replace("/srv/volume/", server)
        task = "    " + text.replace("\n", "\n    ") + "\n      ignore_errors: true\n"
        # What the task registered, as Ansible judged it, kept for the end.
        task += ("    - ansible.builtin.set_fact:\n        results: \"{{ (results | default([])) + "
                 "[{'changed': run.changed, 'failed': run.failed | default(false)}] }}\"\n")
        return task.replace("- name: ", f"- name: {folder}, ", 1)

    def lay_out(self, folder, installed, version):
        self.write(os.path.join(self.dir, folder, "update", "korlam.nlm"), SHIPPED)
        self.write(os.path.join(self.dir, folder, "update", "korlam.ver"), version)
        os.makedirs(os.path.join(self.dir, folder, "server", "system"))
        if installed is not None:
            self.write(os.path.join(self.dir, folder, "server", "system", "korlam.nlm"), installed)

    def test_the_guides_tasks_tell_installed_kept_and_failed(self):
        if windows() or shutil.which("ansible-playbook") is None:
            self.skipTest("ansible-playbook runs the tasks on Linux, where scripts/setup all "
                          "installs it")
        self.DOC = DocumentedCommands.DOC
        self.use_folders()
        blocks = self.tasks()
        self.assertEqual(len(blocks), 2)
        runs = [(f"{number}-{state[0]}", block, state)
                for number, block in enumerate(blocks) for state in self.STATES]
        play = "- hosts: localhost\n  gather_facts: false\n  tasks:\n"
        for folder, block, (_, installed, version, *_) in runs:
            self.lay_out(folder, installed, version)
            play += self.task_for(block, folder)
        kept = os.path.join(self.dir, "results.json")
        play += f"    - ansible.builtin.copy:\n        content: \"{{{{ results | to_json }}}}\"\n        dest: {kept}\n"
        playbook = self.write(os.path.join(self.dir, "play.yml"), play.encode())
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        env = dict(ENVIRONMENT, ANSIBLE_NOCOLOR="1",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.dir, "tmp"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.dir, "tmp"),
                   PATH=os.path.dirname(PROGRAM) + os.pathsep + ENVIRONMENT["PATH"])
        ran = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local",
                              "-e", "ansible_python_interpreter=" + python, playbook],
                             env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=10 * CALL_TIMEOUT)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        with open(kept, encoding="utf-8") as f:
            results = json.load(f)
        self.assertEqual(len(results), len(runs))
        for (folder, _, (_, _, _, changed, failed, after)), result in zip(runs, results):
            with self.subTest(folder):
                self.assertEqual((result.get("changed"), result.get("failed", False)),
                                 (changed, failed), result)
                system = os.path.join(self.dir, folder, "server", "system")
                self.assertEqual(small_volume.module_in(system), after)


class Opens(Scratch):
    """Each command opens each file it reads once, counted through inotify
    (Linux) as the check's own opens are."""

    IN_OPEN = 0x20
    # Closes are watched too: inotify merges an event into an equal one not
    # yet read, so two opens in a row would count as one.
    IN_CLOSE = 0x08 | 0x10

    def opens(self, files, *args):
        """The command's result, and how often it opened each of files."""
        libc = ctypes.CDLL(None, use_errno=True)
        watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        self.assertGreaterEqual(watch, 0)
        self.addCleanup(os.close, watch)
        mask = self.IN_OPEN | self.IN_CLOSE
        names = {libc.inotify_add_watch(watch, os.fsencode(f), mask): f for f in files}
        result = run(*args)
        counts = dict.fromkeys(files, 0)
        try:
            events = os.read(watch, 65536)
        except BlockingIOError:
            events = b""
        at = 0
        while at < len(events):
            handle, mask, _, length = struct.unpack_from("iIII", events, at)
            if mask & self.IN_OPEN:
                counts[names[handle]] += 1
            at += struct.calcsize("iIII") + length
        return result, counts

    def test_each_file_is_opened_once(self):
        if windows():
            self.skipTest("opens are counted through Linux's inotify")
        module, version = self.module_file(), self.version_file()
        later = self.write(os.path.join(self.dir, "later.nlm"),
                           b"z" * 150000 + module_bytes(1, 0, 0, before=b""))
        utf16 = self.write(os.path.join(self.dir, "utf16.ver"), UTF16_VERSION)
        source = self.write(os.path.join(self.update, "korlam.nlm"), module_bytes(4, 3, 0))
        folders = [self.root + "/", self.update + "/"]
        older, unversioned = module_bytes(4, 2, 7), b"MZ"
        cases = [
            # name, module, version file, arguments, status, opens of each file
            ("check", older, version_text(4, 3, 0), folders, 12, {module: 1, version: 1}),
            ("check_of_a_module_without_record", unversioned, version_text(4, 3, 0), folders, 12,
             {module: 1, version: 1}),
            ("check_of_a_utf16_version_file", older, UTF16_VERSION, folders, 11,
             {module: 1, version: 1}),
            ("read", older, version_text(4, 3, 0), ["--read", module, version, later, utf16], 1,
             {module: 1, version: 1, later: 1, utf16: 1}),
            ("make_version_file", older, None, ["--make-version-file", module], 0, {module: 1}),
            # An equal module is read whole beside the module file.
            ("install_equal", module_bytes(4, 3, 0), version_text(4, 3, 0),
             ["--install", source] + folders, EQUAL, {module: 2, version: 1, source: 1}),
            # The module is read again, under the lock, just before the swap.
            ("install_older", older, version_text(4, 3, 0), ["--install", source] + folders,
             INSTALLED, {module: 2, version: 1, source: 1}),
            # The check read the version file, though it answered at the module.
            ("install_over_a_module_without_record", unversioned, version_text(4, 3, 0),
             ["--install", source] + folders, INSTALLED, {module: 2, version: 1, source: 1}),
            ("install_over_a_module_without_record_from_broken_media", unversioned,
             UTF16_VERSION, ["--install", source] + folders, FAILED, {module: 1, version: 1}),
        ]
        files = [module, version, later, utf16, source]
        for name, installed, wanted, args, status, opened in cases:
            with self.subTest(name):
                self.pair(installed, wanted)
                (code, out, err), counts = self.opens(files, *args)
                self.assertEqual(code, status, (out, err))
                self.assertEqual(counts, {f: opened.get(f, 0) for f in files})


class Install(Scratch):
    """vcheck --install MODULE_FILE MODULE_ROOT VERSION_DIR."""

    def install(self, *options, shipped=SHIPPED, version=version_text(4, 3, 0), media=None):
        media = media or self.update
        source = self.write(os.path.join(media, "korlam.nlm"), shipped)
        if version is not None:
            self.write(os.path.join(media, "korlam.ver"), version)
        return run("--install", *options, native(source, folder=False), native(self.root),
                   native(media))

    def system(self):
        return os.path.join(self.root, "system")

    def test_each_outcome_has_its_status_and_leaves_a_whole_module(self):
        older = module_bytes(4, 2, 7)
        cases = [
            # name, installed, shipped, version file, status, module afterwards, words
            ("fresh", None, SHIPPED, version_text(4, 3, 0), INSTALLED, SHIPPED,
             b"no installed module at"),
            ("older", older, SHIPPED, version_text(4, 3, 0), INSTALLED, SHIPPED,
             b"1  install: installed 4.2.7 is older than 4.3.0; installed whole: 4.3.0"),
            ("unversioned", b"MZ none", SHIPPED, version_text(4, 3, 0), INSTALLED, SHIPPED,
             b"no version record in"),
            ("equal", SHIPPED, SHIPPED, version_text(4, 3, 0), EQUAL, SHIPPED,
             b"0  equal: installed 4.3.0 is the same as 4.3.0; whole: it is the shipped module, "
             b"byte for byte\n"),
            ("newer", module_bytes(5, 0, 0), SHIPPED, version_text(4, 3, 0), KEEP,
             module_bytes(5, 0, 0), b"-1  keep: installed 5.0.0 is newer than 4.3.0\n"),
            ("mismatched_pair", older, SHIPPED, version_text(4, 3, 1), FAILED, older,
             b"is 4.3.0 but"),
            ("module_file_without_record", older, b"MZ nothing", version_text(4, 3, 0), FAILED,
             older, b"no version record in the module file"),
            ("no_version_file_on_a_fresh_machine", None, SHIPPED, None, FAILED, None,
             b"the media is broken: no version file at "),
        ]
        # Deployment tools take every answer as success, a failure alone as failure.
        exits = [([], lambda status: status), (["--exit=answer"], lambda status: status),
                 (["--exit=agent"], lambda status: FAILED if status == FAILED else 0)]
        for (name, installed, shipped, version, status, after, words), (option, exit_of) in (
                itertools.product(cases, exits)):
            with self.subTest(name, option=option):
                self.use_folders()
                if installed is not None:
                    self.write(self.module_file(), installed)
                else:
                    os.rmdir(self.system())
                code, out, err = self.install(*option, shipped=shipped, version=version)
                self.assertEqual(code, exit_of(status), (out, err))
                self.assertIn(words, err if status == FAILED else out)
                if status == FAILED:
                    self.assertEqual(out.count(b"\n"), 1, out)
                    self.assertIn(b"the installed module is as it was", err)
                self.assertEqual(small_volume.module_in(self.system()), after)
                self.assertEqual(small_volume.names_in(self.system()),
                                 [] if after is None else ["korlam.nlm"])

    def test_each_machine_state(self):
        # The installers' machine states, with the module that they ship.
        for state in MACHINE_STATES:
            with self.subTest(state.name):
                self.use_folders()
                if state.installed is not None:
                    self.write(self.module_file(), state.installed)
                else:
                    os.rmdir(self.system())
                code, out, err = self.install(shipped=installer_machine.SHIPPED,
                                              version=state.version)
                after = state.module_after()
                status = (FAILED if state.fails else INSTALLED if after != state.installed
                          else {0: EQUAL, -1: KEEP}[state.answer])
                self.assertEqual(code, status, (out, err))
                if state.fails:
                    # That it failed, and why, on stdout as on stderr.
                    self.assertTrue(out.startswith(b"13  failed: "), out)
                    self.assertEqual(out.count(b"\n"), 1, out)
                    self.assertIn(state.line.encode(), out)
                    self.assertIn(state.line.encode(), err)
                else:
                    self.assertTrue(out.startswith(state.line.encode()), out)
                self.assertEqual(small_volume.module_in(self.system()), after)

    def test_a_failure_comes_after_its_answer_in_one_stream(self):
        shutil.rmtree(self.system())
        source = self.write(os.path.join(self.update, "korlam.nlm"), SHIPPED)
        code, out, _ = run("--install", native(source, folder=False), native(self.root),
                           native(self.update), merged=True)
        self.assertEqual(code, FAILED)
        self.assertEqual([line.split(b":")[0] for line in out.splitlines()],
                         [b"13  failed", b"vcheck"], out)

    def test_json_and_quiet(self):
        self.write(self.module_file(), module_bytes(4, 2, 7))
        code, out, err = self.install("--json")
        self.assertEqual(code, INSTALLED)
        answer = json.loads(out)
        self.assertEqual((answer["outcome"], answer["step"], answer["installed"],
                          answer["wanted"], answer["module_file_version"]),
                         ("installed", "replaced", [4, 2, 7], [4, 3, 0], [4, 3, 0]))
        # The check's sentence as its own --json gives it; the line in words.
        self.assertEqual(answer["reason"], "installed 4.2.7 is older than 4.3.0")
        self.assertEqual(answer["words"], "1  install: installed 4.2.7 is older than 4.3.0; "
                                          "installed whole: 4.3.0")
        self.assertEqual(self.install("-q"), (EQUAL, b"", b""))
        code, out, err = self.install("--json", version=version_text(4, 4, 0))
        answer = json.loads(out)
        self.assertEqual((code, answer["outcome"], answer["step"]),
                         (FAILED, "error", "source_mismatch"))
        # -q keeps an answer quiet, never a failure.
        code, out, err = self.install("-q", version=version_text(4, 4, 0))
        self.assertEqual((code, out), (FAILED, b""))
        self.assertIn(b"a mismatched pair is never installed", err)

    def test_a_root_that_does_not_stand_or_lacks_its_separator_builds_nothing(self):
        source = self.write(os.path.join(self.update, "korlam.nlm"), SHIPPED)
        self.write(os.path.join(self.update, "korlam.ver"), version_text(4, 3, 0))
        shutil.rmtree(self.system())
        before = sorted(os.listdir(self.dir))
        cases = [
            # name, module root as given, words on stderr
            ("no_separator", native(self.root, folder=False),
             b"the module root " + native(self.root, folder=False).encode()
             + b" is a folder but does not end with a separator; to install below it, pass "
             + native(self.root).encode()),
            ("no_separator_and_no_folder", native(self.root + "m", folder=False),
             b"the module root " + native(self.root + "m", folder=False).encode()
             + b" does not end with a separator; nothing installed"),
            ("mistyped", native(self.root + "m"), b"is not a folder that stands"),
            ("relative", native("Server2"), b"is not a folder that stands"),
        ]
        for name, root, words in cases:
            with self.subTest(name):
                for options in ([], ["-q"], ["--json"]):
                    code, out, err = run("--install", *options, native(source, folder=False),
                                         root, native(self.update), cwd=self.dir)
                    self.assertEqual(code, FAILED, err)
                    self.assertIn(words, err)
                    self.assertIn(b"nothing installed", err)
                    if options == ["--json"]:
                        self.assertEqual(json.loads(out)["step"], "root_unusable")
                    else:
                        self.assertEqual(out, b"")
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(os.listdir(self.root), [])

    # The servers a module file is refused on: none, older, equal and newer.
    SERVERS = [("fresh", None), ("older", module_bytes(4, 2, 7)), ("equal", SHIPPED),
               ("newer", module_bytes(5, 0, 0))]

    def test_a_module_file_that_cannot_be_opened_is_a_failure_on_every_server(self):
        missing_words = b"(error 2)" if windows() else b"No such file or directory (errno 2)"
        # A folder is said to be one, with no system error of an earlier call.
        files = [("missing", None, missing_words, 2),
                 ("a_folder", "folder", b"a folder, not a file", None)]
        for (server, installed), (name, kind, words, error) in itertools.product(self.SERVERS,
                                                                                files):
            with self.subTest(server=server, module_file=name):
                self.use_folders()
                if installed is None:
                    os.rmdir(self.system())
                else:
                    self.write(self.module_file(), installed)
                self.write(self.version_file(), version_text(4, 3, 0))
                source = os.path.join(self.update, "korlam.nlm")
                if kind == "folder":
                    os.makedirs(source)
                args = [native(source, folder=False), native(self.root), native(self.update)]
                code, out, err = run("--install", *args)
                self.assertEqual(code, FAILED, (out, err))
                self.assertEqual(out.count(b"\n"), 1, out)
                self.assertTrue(err.startswith(b"vcheck: error: cannot open the module file "
                                               + native(source, folder=False).encode() + b": "),
                                err)
                self.assertIn(words, err)
                self.assertTrue(err.rstrip(b"\r\n").endswith(b"; the installed module is as it was"),
                                err)
                self.assertEqual(small_volume.module_in(self.system()), installed)
                self.assertEqual(small_volume.names_in(self.system()),
                                 [] if installed is None else ["korlam.nlm"])
                answer = json.loads(run("--install", "--json", *args)[1])
                self.assertEqual((answer["step"], answer["system_error"],
                                  answer["module_file_version"], answer["lock"]),
                                 ("source_unopenable", error, None, None))

    def test_json_gives_null_for_what_was_not_read_and_the_systems_error(self):
        older = module_bytes(4, 2, 7)
        cases = [
            # name, installed, shipped (None: no module file), version file, fields
            ("fresh", None, SHIPPED, version_text(4, 3, 0),
             {"step": "replaced", "installed": None, "wanted": [4, 3, 0],
              "module_file_version": [4, 3, 0], "held": None, "installed_size": None,
              "lock": "held", "system_error": None}),
            ("equal_whole", SHIPPED, SHIPPED, version_text(4, 3, 0),
             {"step": "not_needed", "installed": [4, 3, 0], "held": "whole",
              "installed_size": len(SHIPPED), "lock": None, "system_error": None}),
            ("no_version_file", older, SHIPPED, None,
             {"step": "version_unopenable", "wanted": None, "module_file_version": None,
              "held": None, "lock": None}),
            ("no_version_file_on_a_fresh_server", None, SHIPPED, None,
             {"step": "version_unopenable", "installed": None, "wanted": None,
              "module_file_version": None, "system_error": 2}),
            ("module_file_without_record", older, b"MZ nothing", version_text(4, 3, 0),
             {"step": "source_no_record", "wanted": [4, 3, 0], "module_file_version": None,
              "lock": None, "system_error": None}),
            ("no_module_file", older, None, version_text(4, 3, 0),
             {"step": "source_unopenable", "module_file_version": None, "lock": None,
              "copy_left": False, "stale_copies_removed": 0, "system_error": 2}),
        ]
        for name, installed, shipped, version, fields in cases:
            with self.subTest(name):
                self.use_folders()
                if installed is None:
                    os.rmdir(self.system())
                else:
                    self.write(self.module_file(), installed)
                source = os.path.join(self.update, "korlam.nlm")
                if shipped is not None:
                    self.write(source, shipped)
                if version is not None:
                    self.write(self.version_file(), version)
                code, out, err = run("--install", "--json", native(source, folder=False),
                                     native(self.root), native(self.update))
                answer = json.loads(out)
                self.assertEqual({k: answer[k] for k in fields}, fields, answer)
                if answer["step"] == "source_unopenable":
                    # The system's words for it, inside a JSON string.
                    self.assertIn("(error 2)" if windows() else "No such file or directory (errno 2)",
                                  answer["words"])

    def test_usage(self):
        for args in (["--install"], ["--install", "a", "b"], ["--install", "--read", "a", "b", "c"]):
            with self.subTest(args):
                code, out, err = run(*args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(b"usage:", err)

    def test_a_copy_that_fails_part_way_leaves_the_module_and_the_next_run_repairs(self):
        shutil.rmtree(self.system())

        def install():
            code, out, err = self.install(shipped=small_volume.SHIPPED_BIG)
            return code, (out + err).decode("utf-8", "replace")

        small_volume.check_copy_that_fails_then_succeeds(
            self, self.system(), install, (FAILED, "cannot write the copy"), INSTALLED)

    def test_a_server_volume_as_the_module_root(self):
        # A drive root and a share, as Wine maps them: the root stands and
        # is never made; system\ below it is, on a fresh server.
        if not windows():
            self.skipTest("drive roots and shares are Windows's")
        for volume in wine_session.SERVER_VOLUMES:
            for installed in (None, module_bytes(4, 2, 7)):
                with self.subTest(volume=volume, fresh=installed is None):
                    self.use_folders()
                    shutil.rmtree(self.system())
                    if installed is not None:
                        self.write(self.module_file(), installed)
                    root = wine_session.map_volume(self, ENVIRONMENT, volume, self.root)
                    source = self.write(os.path.join(self.update, "korlam.nlm"), SHIPPED)
                    self.write(self.version_file(), version_text(4, 3, 0))
                    code, out, err = run("--install", native(source, folder=False), root,
                                         native(self.update))
                    self.assertEqual(code, INSTALLED, (out, err))
                    self.assertIn(b"; installed whole: 4.3.0", out)
                    if installed is None:
                        self.assertIn((root + "system\\korlam.nlm").encode(), out)
                    self.assertEqual(small_volume.module_in(self.system()), SHIPPED)
                    self.doCleanups()

    def test_runs_at_once_end_with_the_highest_version_whole(self):
        # Each run ships its own version from media of its own; whatever the
        # order, the folder ends with the highest, whole, and nothing beside it.
        versions = [(4, 3, 0), (4, 5, 0), (4, 4, 0), (4, 6, 1)]
        rounds = 2 if windows() else 6
        for round_number in range(rounds):
            with self.subTest(round=round_number):
                self.use_folders()
                self.write(self.module_file(), module_bytes(4, 2, 7))
                command = [EMULATOR] if EMULATOR else []
                runs = []
                for v in versions[round_number % 2:] + versions[:round_number % 2]:
                    media = os.path.join(self.dir, "media %d.%d.%d" % v)
                    source = self.write(os.path.join(media, "korlam.nlm"),
                                        module_bytes(*v, b"MZ ", b"y" * 300000))
                    self.write(os.path.join(media, "korlam.ver"), version_text(*v))
                    runs.append(subprocess.Popen(
                        command + [PROGRAM, "--install", "-q", native(source, folder=False),
                                   native(self.root), native(media)],
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=ENVIRONMENT))
                for process in runs:
                    _, err = process.communicate(timeout=CALL_TIMEOUT)
                    self.assertIn(process.returncode, (INSTALLED, KEEP, EQUAL), err)
                self.assertEqual(small_volume.module_in(self.system()),
                                 module_bytes(4, 6, 1, b"MZ ", b"y" * 300000))
                self.assertEqual(small_volume.names_in(self.system()), ["korlam.nlm"])


    def test_runs_at_once_on_a_fresh_server_take_no_live_runs_copy(self):
        # Six runs made and locked their copies at once: none is a killed run's.
        shutil.rmtree(self.system())
        command = [EMULATOR] if EMULATOR else []
        runs = []
        for number in range(6):
            media = os.path.join(self.dir, "media %d" % number)
            source = self.write(os.path.join(media, "korlam.nlm"), SHIPPED)
            self.write(os.path.join(media, "korlam.ver"), version_text(4, 3, 0))
            runs.append(subprocess.Popen(
                command + [PROGRAM, "--install", native(source, folder=False), native(self.root),
                           native(media)],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=ENVIRONMENT))
        for process in runs:
            out, err = process.communicate(timeout=CALL_TIMEOUT)
            self.assertIn(process.returncode, (INSTALLED, EQUAL), err)
            self.assertNotIn(b"removed", out + err)
        self.assertEqual(small_volume.module_in(self.system()), SHIPPED)
        self.assertEqual(small_volume.names_in(self.system()), ["korlam.nlm"])


class SharedExtents(Scratch):
    """--install on a btrfs volume (a loop image, root only) where the media
    and the server share it: the module past its first block is a clone of
    the module file's extents, not a copy, and reads as the module file."""

    def test_the_copy_shares_the_module_files_extents(self):
        if windows() or os.geteuid() != 0 or not shutil.which("mkfs.btrfs"):
            self.skipTest("a btrfs loop image needs root and mkfs.btrfs on Linux")
        self.use_folders()
        image, volume = os.path.join(self.dir, "btrfs.img"), os.path.join(self.dir, "volume")
        os.mkdir(volume)
        with open(image, "wb") as f:
            f.truncate(200 << 20)
        subprocess.run(["mkfs.btrfs", "-q", image], check=True, capture_output=True)
        subprocess.run(["mount", "-o", "loop", image, volume], check=True)
        # Lazily, so that a mount still busy is detached all the same.
        self.addCleanup(subprocess.run, ["umount", "-l", volume])
        shipped = module_bytes(4, 3, 0, b"MZ shipped ", os.urandom(4 << 20))
        media = os.path.join(volume, "update")
        source = self.write(os.path.join(media, "korlam.nlm"), shipped)
        self.write(os.path.join(media, "korlam.ver"), version_text(4, 3, 0))
        os.makedirs(os.path.join(volume, "server"))
        code, out, err = run("--install", source, os.path.join(volume, "server") + "/", media + "/")
        self.assertEqual(code, INSTALLED, (out, err))
        installed = os.path.join(volume, "server", "system", "korlam.nlm")
        self.assertEqual(small_volume.module_in(os.path.dirname(installed)), shipped)
        extents = subprocess.run(["filefrag", "-v", installed], check=True, capture_output=True,
                                 text=True).stdout
        self.assertIn("shared", extents)


class NoFlockVolume(Scratch):
    """--install on a volume whose flock answers ENOLCK, as NFS mounted nolock
    does: libfuse3's own passthrough_fh example, with that one answer
    changed, built and mounted over / for the class."""

    EXAMPLE = "/usr/share/doc/libfuse3-dev/examples/passthrough_fh.c"
    FLOCK = ("\tres = flock(fi->fh, op);\n\tif (res == -1)\n\t\treturn -errno;\n\n"
             "\treturn 0;")

    @classmethod
    def setUpClass(cls):
        if windows() or os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("needs root on Linux, and FUSE")
        if not os.path.exists(cls.EXAMPLE) or not shutil.which("fusermount3"):
            raise unittest.SkipTest("needs libfuse3-dev's examples and fuse3 (scripts/setup)")
        cls.build = tempfile.mkdtemp(prefix="vcheck-fuse-")
        with open(cls.EXAMPLE) as example:
            source = example.read()
        assert cls.FLOCK in source, "the example's flock is not as expected"
        source = source.replace(cls.FLOCK, "\t(void) fi; (void) op; (void) res;\n"
                                           "\treturn -ENOLCK;")
        with open(os.path.join(cls.build, "passthrough_fh.c"), "w") as out:
            out.write(source)
        shutil.copy(os.path.join(os.path.dirname(cls.EXAMPLE), "passthrough_helpers.h"),
                    cls.build)
        flags = subprocess.run(["pkg-config", "fuse3", "--cflags", "--libs"], check=True,
                               capture_output=True, text=True).stdout.split()
        binary = os.path.join(cls.build, "passthrough")
        subprocess.run(["gcc", "-o", binary, os.path.join(cls.build, "passthrough_fh.c")] + flags,
                       check=True)
        cls.mount = os.path.join(cls.build, "mount")
        os.mkdir(cls.mount)
        cls.daemon = subprocess.Popen([binary, "-f", cls.mount], stdin=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.ismount(cls.mount):
                break
            time.sleep(0.05)
        else:
            cls.tearDownClass()
            raise AssertionError("the passthrough did not mount")

    @classmethod
    def tearDownClass(cls):
        # Lazily, so that a mount still busy is detached all the same.
        subprocess.run(["fusermount3", "-u", "-z", cls.mount])
        cls.daemon.wait(timeout=CALL_TIMEOUT)
        shutil.rmtree(cls.build)

    system = Install.system

    def names_left(self):
        """The names in system, once every run has ended, but for what FUSE
        keeps as .fuse_hidden* of a file replaced while still open: it lets
        go of those when its kernel side says so, which may come late."""
        for _ in range(100):
            names = small_volume.names_in(self.system())
            if not any(name.startswith(".fuse_hidden") for name in names):
                break
            time.sleep(0.05)
        return [name for name in names if not name.startswith(".fuse_hidden")]

    def through(self, path):
        """The same file through the passthrough."""
        return self.mount + path

    def install_from(self, media):
        return run("--install", "--json", self.through(os.path.join(media, "korlam.nlm")),
                   self.through(self.root) + "/", self.through(media) + "/")

    def test_runs_at_once_end_with_the_highest_and_leave_no_lock(self):
        versions = [(4, 3, 0), (4, 4, 0), (4, 5, 0), (4, 6, 0)]
        for round_number in range(10):
            with self.subTest(round=round_number):
                self.use_folders()
                self.write(self.module_file(), module_bytes(4, 2, 7))
                runs = []
                order = versions[round_number % 4:] + versions[:round_number % 4]
                for v in order:
                    media = os.path.join(self.dir, "media %d.%d.%d" % v)
                    self.write(os.path.join(media, "korlam.nlm"),
                               module_bytes(*v, b"MZ ", b"y" * 300000))
                    self.write(os.path.join(media, "korlam.ver"), version_text(*v))
                    runs.append(subprocess.Popen(
                        [PROGRAM, "--install", "--json",
                         self.through(os.path.join(media, "korlam.nlm")),
                         self.through(self.root) + "/", self.through(media) + "/"],
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
                for process in runs:
                    out, err = process.communicate(timeout=CALL_TIMEOUT)
                    self.assertIn(process.returncode, (INSTALLED, KEEP, EQUAL), err)
                    answer = json.loads(out)
                    self.assertIn(answer["lock"], ("exclusive", None), answer)
                self.assertEqual(small_volume.module_in(self.system()),
                                 module_bytes(4, 6, 0, b"MZ ", b"y" * 300000))
                self.assertEqual(self.names_left(), ["korlam.nlm"])

    def test_a_killed_runs_copy_is_removed_and_a_refused_lock_leaves_nothing(self):
        self.write(self.module_file(), module_bytes(4, 2, 7))
        # A process number no system gives out, and so a run that is gone.
        killed = self.write(os.path.join(self.system(), "korlam.nlm.3fffffff00000001.tmp"),
                            b"half a module")
        an_hour_ago = time.time() - 3600
        os.utime(killed, (an_hour_ago, an_hour_ago))
        self.write(os.path.join(self.update, "korlam.nlm"), SHIPPED)
        self.write(self.version_file(), version_text(4, 3, 0))
        code, out, err = self.install_from(self.update)
        self.assertEqual(code, INSTALLED, err)
        answer = json.loads(out)
        self.assertEqual((answer["lock"], answer["stale_copies_removed"]), ("exclusive", 1))
        self.assertIn("; removed 1 copy that killed runs left", answer["words"])
        self.assertEqual(small_volume.module_in(self.system()), SHIPPED)
        self.assertEqual(self.names_left(), ["korlam.nlm"])


class LockWait(Scratch):
    """--install while another installer holds the lock past the wait."""

    def test_another_installer_holding_the_lock_is_waited_for_to_the_limit(self):
        # The one wait to its limit in the suites: 30 s, for a holder of 40.
        if windows():
            self.skipTest("the lock is held through Linux's flock")
        self.write(self.module_file(), module_bytes(4, 2, 7))
        source = self.write(os.path.join(self.update, "korlam.nlm"), SHIPPED)
        self.write(self.version_file(), version_text(4, 3, 0))
        lock = os.path.join(self.root, "system", "korlam.nlm.lock")
        holder = subprocess.Popen(["flock", "-x", lock, "-c", "echo held; sleep 40"],
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  start_new_session=True)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n")
            started = time.monotonic()
            code, out, err = run("--install", "--json", native(source, folder=False),
                                 native(self.root), native(self.update))
            took = time.monotonic() - started
        finally:
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait()
            holder.stdout.close()
        answer = json.loads(out)
        self.assertEqual((code, answer["step"], answer["lock"], answer["system_error"]),
                         (FAILED, "lock_unheld", "busy", 11), answer)
        self.assertEqual(answer["words"],
                         "error: another installer kept replacing " + self.module_file()
                         + ": Resource temporarily unavailable (errno 11); the installed "
                           "module is as it was")
        self.assertTrue(29 < took < 38, took)
        system = os.path.join(self.root, "system")
        self.assertEqual(small_volume.module_in(system), module_bytes(4, 2, 7))
        self.assertEqual(small_volume.names_in(system), ["korlam.nlm", "korlam.nlm.lock"])


@contextlib.contextmanager
def created_in(folder):
    """A call that returns once a name is made in folder (Linux's inotify)."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init()
    IN_CREATE = 0x100
    libc.inotify_add_watch(watch, folder.encode(), IN_CREATE)
    try:
        yield lambda: os.read(watch, 4096)
    finally:
        os.close(watch)


class HostileFolders(Install):
    """--install as Administrator or root in a system folder that others may
    write or read: nothing planted there redirects, deletes or blocks."""

    # Longer than any of these installs takes, and far shorter than a wait
    # for a lock that is never given up.
    QUICK = 5

    def setUp(self):
        super().setUp()
        self.victim = self.write(os.path.join(self.dir, "elsewhere", "secret.cfg"), b"secret")
        self.write(self.module_file(), module_bytes(4, 2, 7))

    def timed_install(self):
        started = time.monotonic()
        code, out, err = self.install()
        return code, out + err, time.monotonic() - started

    def assert_installed_and_nothing_else_touched(self, code, words, took, planted):
        self.assertEqual(code, INSTALLED, words)
        self.assertIn(b"; installed whole: 4.3.0", words)
        self.assertLess(took, self.QUICK, words)
        self.assertEqual(small_volume.module_in(self.system()), SHIPPED)
        with open(self.victim, "rb") as victim:
            self.assertEqual(victim.read(), b"secret")
        self.assertEqual(small_volume.names_in(self.system()), sorted(["korlam.nlm"] + planted))

    def test_a_name_planted_at_the_lock_is_never_opened_through(self):
        plants = [("symbolic_link", lambda lock: os.symlink(self.victim, lock)),
                  ("hard_link", lambda lock: os.link(self.victim, lock)),
                  ("folder", os.mkdir)]
        for name, plant in plants:
            with self.subTest(name):
                self.setUp()
                plant(os.path.join(self.system(), "korlam.nlm.lock"))
                code, words, took = self.timed_install()
                self.assert_installed_and_nothing_else_touched(code, words, took,
                                                               ["korlam.nlm.lock"])
                self.assertIn(b"; without the lock: something no installer made stands at", words)
                self.doCleanups()

    def test_a_link_at_system_is_never_followed(self):
        # Under Wine too, whose file functions follow a Unix link even when
        # asked for the link itself.
        os.remove(self.module_file())
        os.rmdir(self.system())
        elsewhere = os.path.dirname(self.victim)
        os.symlink(elsewhere, self.system())
        code, words, took = self.timed_install()
        self.assertEqual(code, FAILED, words)
        self.assertIn(b"is a link, which an install never follows, so nothing was written", words)
        self.assertEqual(small_volume.names_in(elsewhere), ["secret.cfg"])
        with open(self.victim, "rb") as victim:
            self.assertEqual(victim.read(), b"secret")

    def test_a_user_who_can_only_read_the_folder_cannot_delay_an_install(self):
        if windows() or os.geteuid() != 0:
            self.skipTest("needs root, to run a less trusted user beside the installer")
        for folder in (self.dir, self.root, self.system()):
            os.chmod(folder, 0o755)
        os.chmod(self.module_file(), 0o644)
        # Every lock such a user can take: on the folder and on the module.
        holders = [subprocess.Popen(["runuser", "-u", "nobody", "--", "flock", "-x", held,
                                     "sleep", "30"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, start_new_session=True)
                   for held in (self.system(), self.module_file())]
        try:
            time.sleep(0.5)
            self.assertEqual([h.poll() for h in holders], [None, None], "the locks were not taken")
            code, words, took = self.timed_install()
        finally:
            for holder in holders:
                os.killpg(holder.pid, signal.SIGKILL)
                holder.wait()
        self.assert_installed_and_nothing_else_touched(code, words, took, [])

    def test_the_new_module_keeps_what_was_set_on_the_old_one(self):
        if windows():
            modes = [("read_only", 0o444, None)]
        elif os.geteuid() == 0:
            modes = [("group_readable_only", 0o640, grp.getgrnam("nogroup").gr_gid),
                     ("read_only", 0o444, None)]
        else:
            self.skipTest("needs root, to give the module another group")
        for name, mode, group in modes:
            with self.subTest(name):
                self.setUp()
                if group is not None:
                    os.chown(self.module_file(), 0, group)
                os.chmod(self.module_file(), mode)
                before = os.stat(self.module_file())
                code, words, took = self.timed_install()
                self.assert_installed_and_nothing_else_touched(code, words, took, [])
                after = os.stat(self.module_file())
                if windows():
                    # Wine keeps a read-only mark as a mode without write bits.
                    self.assertEqual(after.st_mode & 0o222, 0)
                else:
                    self.assertEqual((stat.S_IMODE(after.st_mode), after.st_uid, after.st_gid),
                                     (mode, before.st_uid, before.st_gid))
                self.doCleanups()

    def test_copies_of_killed_runs_are_removed_by_the_next(self):
        if windows():
            self.skipTest("killing Wine's processes is the installer tests' own")
        source = self.write(os.path.join(self.update, "korlam.nlm"), small_volume.SHIPPED_BIG * 64)
        self.write(self.version_file(), version_text(4, 3, 0))
        left = set()
        for _ in range(3):
            with created_in(self.system()) as wait_for_creation:
                process = subprocess.Popen([PROGRAM, "--install", source, native(self.root),
                                            native(self.update)], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                # Killed as soon as its copy is made, as a power cut would stop it.
                wait_for_creation()
                process.kill()
            process.wait()
            # Each run removed the copy of the one before, and left its own.
            copies = [n for n in os.listdir(self.system()) if n.endswith(".tmp")]
            self.assertEqual(len(copies), 1, "a run was not killed while copying")
            self.assertNotIn(copies[0], left)
            left.add(copies[0])
            self.assertEqual(small_volume.module_in(self.system()), module_bytes(4, 2, 7))
        code, out, err = self.install()
        self.assertEqual(code, INSTALLED, err)
        self.assertIn(b"; removed 1 copy that killed runs left", out)
        self.assertEqual(small_volume.names_in(self.system()), ["korlam.nlm"])

class TrustNothingBelowTheRoot(Scratch):
    """--install, --verify and the check as root where less trusted users may
    write the module root or a sticky system folder: the module afterwards,
    a victim elsewhere, what is left in the folder, the status and the words."""

    ATTACKER = "nobody"
    install = Install.install
    system = Install.system

    def setUp(self):
        super().setUp()
        if windows() or os.geteuid() != 0:
            self.skipTest("needs root, to run a less trusted user beside the installer")
        os.chmod(self.dir, 0o755)
        self.victim_dir = os.path.join(self.dir, "victim")
        self.victim = self.write(os.path.join(self.victim_dir, "korlam.nlm"), module_bytes(4, 9, 0))
        self.copy_named = self.write(
            os.path.join(self.victim_dir, "korlam.nlm.0123456789abcdef.tmp"), b"a stranger's")

    def as_attacker(self, *command):
        return subprocess.run(["runuser", "-u", self.ATTACKER, "--"] + list(command),
                              capture_output=True, timeout=CALL_TIMEOUT)

    def assert_victim_untouched(self):
        self.assertEqual(small_volume.names_in(self.victim_dir),
                         ["korlam.nlm", "korlam.nlm.0123456789abcdef.tmp"])
        self.assertEqual(small_volume.module_in(self.victim_dir), module_bytes(4, 9, 0))

    def plant_module(self, owner, mode):
        """An old module of owner's in a sticky system folder, as she leaves it."""
        os.chmod(self.system(), 0o1777)
        self.write(self.module_file(), module_bytes(4, 2, 7))
        os.chown(self.module_file(), owner, owner)
        os.chmod(self.module_file(), mode)

    def test_a_planted_module_gives_the_new_one_nothing_of_its_own(self):
        nobody = 65534
        for installer in ("root", "daemon"):
            with self.subTest(installer):
                self.setUp()
                program = PROGRAM
                if installer != "root":
                    # The installer's own copy of the program, which it may run.
                    program = shutil.copy(PROGRAM, os.path.join(self.dir, "vcheck"))
                    os.chmod(program, 0o755)
                    for folder in (self.root, self.update):
                        os.chmod(folder, 0o755)
                    os.chown(self.system(), 1, 1)
                self.plant_module(nobody, 0o6777)
                source = self.write(os.path.join(self.update, "korlam.nlm"), SHIPPED)
                self.write(self.version_file(), version_text(4, 3, 0))
                for made in (source, self.version_file()):
                    os.chmod(made, 0o644)
                command = [program, "--install", source, native(self.root), native(self.update)]
                if installer != "root":
                    command = ["runuser", "-u", installer, "--"] + command
                done = subprocess.run(command, capture_output=True, timeout=CALL_TIMEOUT)
                self.assertEqual(done.returncode, INSTALLED, done)
                self.assertIn(b"takes a new file's defaults, not the old one's marks", done.stdout)
                after = os.stat(self.module_file())
                uid = 0 if installer == "root" else 1
                self.assertEqual((stat.S_IMODE(after.st_mode), after.st_uid), (0o644, uid))
                self.assertEqual(small_volume.module_in(self.system()), SHIPPED)
                self.assertEqual(small_volume.names_in(self.system()), ["korlam.nlm"])
                # She can no longer write what she planted.
                written = self.as_attacker("sh", "-c", 'echo EVIL >> "$0"', self.module_file())
                self.assertNotEqual(written.returncode, 0)
                self.assertEqual(small_volume.module_in(self.system()), SHIPPED)
                self.doCleanups()

    def test_an_access_acl_is_carried_as_an_acl(self):
        self.write(self.module_file(), module_bytes(4, 2, 7))
        os.chown(self.module_file(), 0, grp.getgrnam("nogroup").gr_gid)
        os.chmod(self.module_file(), 0o640)
        # user::rw- user:nobody:rw- group::r-- mask::rw- other::---
        entries = [(0x01, 6, 0xFFFFFFFF), (0x02, 6, 65534), (0x04, 4, 0xFFFFFFFF),
                   (0x10, 6, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)]
        acl = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)
        try:
            os.setxattr(self.module_file(), "system.posix_acl_access", acl)
        except OSError as error:
            self.skipTest("this volume keeps no ACLs: %s" % error)
        before = os.stat(self.module_file())
        code, out, err = self.install()
        self.assertEqual(code, INSTALLED, err)
        after = os.stat(self.module_file())
        self.assertEqual((after.st_mode, after.st_uid, after.st_gid),
                         (before.st_mode, before.st_uid, before.st_gid))
        self.assertEqual(os.getxattr(self.module_file(), "system.posix_acl_access"), acl)
        self.assertEqual(small_volume.module_in(self.system()), SHIPPED)

    def test_a_link_at_system_is_refused_and_nothing_is_written_or_deleted(self):
        os.rmdir(self.system())
        os.symlink(self.victim_dir, self.system())
        for command in ("--install", "--verify"):
            with self.subTest(command):
                if command == "--install":
                    code, out, err = self.install()
                else:
                    code, out, err = self.check("--verify")
                self.assertEqual((code, out if command == "--verify" else b""), (FAILED, b""))
                self.assertIn(b"is a link, which an install never follows, so nothing was written",
                              err)
                self.assert_victim_untouched()
                self.assertTrue(os.path.islink(self.system()))

    def test_system_flipped_between_folders_never_downgrades_another(self):
        # She may write the module root, and flips system between her own
        # folder (4.2.0) and a link to the victim's (4.9.0) while root installs.
        os.chown(self.root, 65534, 65534)
        os.rmdir(self.system())
        own = os.path.join(self.root, "own")
        self.write(os.path.join(own, "korlam.nlm"), module_bytes(4, 2, 0))
        os.chown(own, 65534, 65534)
        flip = ('cd "$0" || exit 1; while :; do mv own system; mv system own; '
                'ln -s "$1" link; mv link system; rm -f system; done')
        flipper = subprocess.Popen(["runuser", "-u", self.ATTACKER, "--", "sh", "-c", flip,
                                    self.root, self.victim_dir],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            for _ in range(30):
                code, out, err = self.install()
                self.assertIn(code, (INSTALLED, EQUAL, FAILED), err)
                self.assert_victim_untouched()
        finally:
            os.killpg(flipper.pid, signal.SIGKILL)
            flipper.wait()
        self.assert_victim_untouched()

    def test_a_link_or_a_device_at_the_modules_name_is_never_opened(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        plants = [("link_to_a_device", lambda name: os.symlink("/dev/null", name)),
                  ("link_to_a_pipe", lambda name: os.symlink(fifo, name)),
                  ("link_to_a_file", lambda name: os.symlink(self.victim, name)),
                  ("device", lambda name: os.mknod(name, 0o600 | stat.S_IFCHR, os.makedev(1, 3))),
                  ("folder", os.mkdir)]
        for name, plant in plants:
            with self.subTest(name):
                if os.path.lexists(self.module_file()):
                    os.remove(self.module_file())
                plant(self.module_file())
                words = b"a folder, a link or a device stands at %s, not the module" % (
                    self.module_file().encode())
                code, out, err = self.install()
                self.assertEqual(code, FAILED, (out, err))
                self.assertIn(words, err)
                code, out, err = self.check("--verify")
                self.assertEqual(code, FAILED, (out, err))
                self.assertIn(words, err)
                self.assertFalse(os.path.isfile(self.module_file()) and
                                 not os.path.islink(self.module_file()))
                self.assert_victim_untouched()

    def test_an_equal_module_made_sparse_is_told_by_its_size_at_once(self):
        source = self.write(os.path.join(self.update, "korlam.nlm"), SHIPPED)
        code, version, err = run("--make-version-file", native(source, folder=False))
        self.assertEqual(code, 0, err)
        self.write(self.module_file(), SHIPPED)
        os.truncate(self.module_file(), 20 << 30)
        for command, status, words in [
                ("--install", EQUAL, b"rebuilt: "),
                ("--verify", 14, b"not_whole: the installed module has %d bytes" % (20 << 30))]:
            with self.subTest(command):
                started = time.monotonic()
                if command == "--install":
                    code, out, err = self.install(version=version)
                else:
                    code, out, err = self.check("--verify")
                self.assertEqual(code, status, err)
                self.assertIn(words, out)
                self.assertLess(time.monotonic() - started, 5, "the module was read whole")
                self.assertEqual(os.stat(self.module_file()).st_size, 20 << 30)

    def test_fields_that_do_not_read_whole_stop_an_install(self):
        digest = "ab" * 32
        record = b"VeRsIoN# major::4 minor::3 revision::0"
        cases = [(b" size::1076xyz", b"a malformed size:: field"),
                 (b" sha256::" + digest.encode() + b"g", b"a malformed sha256:: field"),
                 (b" size::5 size::1076", b"its size:: field twice")]
        self.write(self.module_file(), module_bytes(4, 2, 7))
        for tail, words in cases:
            with self.subTest(tail):
                version = record + tail + b"\n"
                code, out, err = self.install(version=version)
                self.assertEqual(code, FAILED, (out, err))
                self.assertIn(b"the media is broken: ", err)
                self.assertIn(words, err)
                self.assertEqual(small_volume.module_in(self.system()), module_bytes(4, 2, 7))
                code, out, err = self.check("--verify")
                self.assertEqual((code, out), (FAILED, b""))
                self.assertIn(words, err)
                # The check itself reads the three numbers as it always has.
                self.assertEqual(self.check()[0], 12)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    EMULATOR = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    if EMULATOR and os.path.basename(EMULATOR) == "wine":
        wine_session.start()
    unittest.main(argv=[sys.argv[0], "-v"])
