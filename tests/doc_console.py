"""Runs every console example of the given Markdown files and compares what
it prints with what the document shows.

    python3 doc_console.py TOOL_DIR SOURCE_DIR FILE.md...

In a ```console block, a line that starts with "$ " is a command, run with
bash from SOURCE_DIR with TOOL_DIR first on PATH; the lines up to the next
command are its expected output. A block whose language is followed by a
word (```console older) needs a scratch layout, and test_program.py runs it.
"""
import os
import re
import subprocess
import sys


def examples(text):
    for block in re.findall(r"^```console\n(.*?)^```", text, re.S | re.M):
        command, expected = None, []
        for line in block.splitlines():
            if line.startswith("$ "):
                if command is not None:
                    yield command, expected
                command, expected = line[2:], []
            else:
                expected.append(line)
        if command is not None:
            yield command, expected


def main():
    tool_dir, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    env = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ["PATH"])
    failures = ran = 0
    for document in sys.argv[3:]:
        with open(os.path.join(source, document), encoding="utf-8") as f:
            text = f.read()
        for command, expected in examples(text):
            done = subprocess.run(["bash", "-c", command], cwd=source, env=env,
                                  capture_output=True, text=True, timeout=60)
            ran += 1
            if done.stdout.splitlines() != expected:
                failures += 1
                print(f"{document}: $ {command}\n  expected: {expected}\n"
                      f"  printed:  {done.stdout.splitlines()}\n  stderr: {done.stderr}")
    print(f"{ran} console examples run, {failures} differ")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
