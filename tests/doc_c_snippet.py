"""Compiles the README's C example as a user pastes it into a function, links
it with the library and runs it.

    python3 doc_c_snippet.py SOURCE_DIR LIBRARY WORK_DIR GENERATED_INCLUDE_DIR

GENERATED_INCLUDE_DIR holds the headers the build writes (vcheck_version.h).
"""
import os
import re
import subprocess
import sys


def main():
    source, library, work, generated = sys.argv[1:5]
    library = os.path.abspath(library)
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```c\n(.*?)^```", f.read(), re.S | re.M)
    if not blocks:
        sys.exit("no C example in the README")
    os.makedirs(work, exist_ok=True)
    for n, block in enumerate(blocks):
        includes = [l for l in block.splitlines() if l.startswith("#include")]
        body = [l for l in block.splitlines() if not l.startswith("#include")]
        program = os.path.join(work, f"readme_{n}.c")
        with open(program, "w") as f:
            f.write("\n".join(includes) + "\nint main(void) {\n" + "\n".join(body) +
                    "\n    return 0;\n}\n")
        binary = program[:-2]
        subprocess.run(["cc", "-std=c99", "-Wall", "-Werror", "-I", os.path.join(source, "include"),
                        "-I", generated, program, library, "-o", binary], check=True)
        subprocess.run([binary], check=True,
                       env=dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(library)))
    print(f"{len(blocks)} C examples compiled and run")


if __name__ == "__main__":
    main()
