"""Every #include of the library's sources runs down its floors, never up or
across: the file layer and SHA-256 at the floor, then the check, the replace,
the words, and the hosts on top. Usage: include_layers.py SOURCE_DIR"""
import os
import re
import sys

FLOORS = {"src/file": 0, "src/sha256": 0, "src/check": 1, "src/replace": 2, "words": 3,
          "dll": 4, "msi": 4, "nsis": 4, "program": 4}
# Where a quoted include is looked for besides the includer's own folder.
INCLUDE_DIRS = ["src", "words", "include"]


def includes(source, folder):
    """(file, included file) for each quoted include of folder's files that
    names a file of the source tree."""
    for name in sorted(os.listdir(os.path.join(source, folder))):
        path = os.path.join(folder, name)
        with open(os.path.join(source, path), encoding="utf-8") as f:
            text = f.read()
        for header in re.findall(r'^#include "([^"]+)"', text, re.M):
            for base in [folder] + INCLUDE_DIRS:
                found = os.path.normpath(os.path.join(base, header))
                if os.path.exists(os.path.join(source, found)):
                    yield path, found
                    break


def wrong_arrows(source):
    for folder, floor in FLOORS.items():
        for path, found in includes(source, folder):
            target = os.path.dirname(found)
            if target in (folder, "include"):
                continue
            if FLOORS.get(target, floor) >= floor:
                yield f"{path} includes {found}, which is not on a floor below"


def main():
    wrong = list(wrong_arrows(sys.argv[1]))
    for line in wrong:
        print(line)
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
