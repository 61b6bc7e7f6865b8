"""Version records as the test scripts write them: the module's binary record
among other bytes, the version file's text, and a folder name that no code
page spells."""
import hashlib
import struct

MARKER = b"VeRsIoN#"
# Cyrillic, Greek and Han, and Gothic, outside the BMP.
MIXED = "\u0421\u0435\u0440\u0432\u0435\u0440 \u03ba\u03bf\u03c1 \u670d\u52a1 \U00010348"


def module_bytes(major, minor, revision, before=b"MZ code ", after=b"tail"):
    """A module's bytes: the marker and three little-endian 32-bit fields."""
    return before + MARKER + struct.pack("<iii", major, minor, revision) + after


def version_text(major, minor, revision):
    """A version file as the program's --make-version-file line is kept."""
    return b"Korlam update\r\n" + MARKER + b" major::%d minor::%d revision::%d\r\n" % (
        major, minor, revision)


def version_text_naming(major, minor, revision, module):
    """A version file as --make-version-file writes it: the version, then
    the size and SHA-256 of the module it names."""
    return b"Korlam update\r\n" + MARKER + (
        b" major::%d minor::%d revision::%d size::%d sha256::%s\r\n" % (
            major, minor, revision, len(module), hashlib.sha256(module).hexdigest().encode()))
