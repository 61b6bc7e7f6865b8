"""The InstallScript kit, vcheck.rul, and the README's InstallShield block,
read as text: no InstallScript compiler runs here. Every name the block
calls is defined in the kit, every variable the kit uses is declared, and
every function and constant of InstallScript it uses is in its header's
list of what Revenera's reference documents.

    python3 test_installscript_kit.py SOURCE_DIR
"""
import os
import re
import sys
import unittest

from recipe_text import example_text, readme_block

SOURCE = None
KIT = os.path.join("kits", "vcheck.rul")
# Words of the language itself, which call nothing.
KEYWORDS = {"if", "then", "else", "endif", "while", "endwhile", "for", "endfor", "return",
            "begin", "end", "function", "prototype", "abort", "STRING", "NUMBER"}


def without_comments_and_strings(text):
    text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    return re.sub(r"//[^\n]*", "", text)


def kit_parts():
    """The kit's header comment and its code (past the include guard)."""
    text = example_text(SOURCE, KIT)
    header = text[:text.index("#ifndef")]
    return header, without_comments_and_strings(text[text.index("#define"):])


def documented(header):
    """The names the header lists as documented: the first word of each
    line of its list, and every capitalised name it gives beside them."""
    listed = header[header.index("The InstallScript it uses"):]
    names = set(re.findall(r"^//\s+([A-Za-z_]\w*)\s", listed, re.M))
    return names | set(re.findall(r"\b[A-Z][A-Z0-9_]+\b", listed))


def defined_functions(code):
    return set(re.findall(r"^function\s+\w+\s+(\w+)\s*\(", code, re.M))


class Kit(unittest.TestCase):
    def test_each_name_the_readme_block_calls_is_defined_in_the_kit(self):
        block = readme_block(SOURCE, "installscript")
        self.assertIn('#include "vcheck.rul"', block)
        code = without_comments_and_strings(block)
        calls = set(re.findall(r"\b(\w+)\s*\(", code)) - KEYWORDS
        self.assertTrue(calls)
        self.assertLessEqual(calls, defined_functions(kit_parts()[1]))
        # At most three lines of code, comments aside.
        self.assertLessEqual(len([l for l in code.splitlines() if l.strip()]), 3)

    def test_every_variable_is_declared(self):
        code = kit_parts()[1]
        declared = set()
        for kind, names in re.findall(r"^\s*(STRING|NUMBER)\s+([^;]+);", code, re.M):
            declared |= {name.strip() for name in names.split(",")}
        # A structure's member (LAAW_PARAMETERS.nLaunchResult) is not a variable.
        used = set(re.findall(r"(?<![.\w])((?:sz|sv|n|b)[A-Z]\w*)\b", code))
        self.assertTrue(used)
        self.assertEqual(used - declared, set())

    def test_every_function_and_constant_it_uses_is_documented(self):
        header, code = kit_parts()
        calls = set(re.findall(r"\b(\w+)\s*\(", code)) - KEYWORDS - defined_functions(code)
        constants = set(re.findall(r"\b[A-Z][A-Z0-9_]{2,}\b", code)) - KEYWORDS - {
            "VCHECK_RUL_INCLUDED"}
        self.assertTrue(calls and constants)
        self.assertEqual((calls | constants) - documented(header), set())

    def test_it_goes_on_only_on_the_programs_answers(self):
        # The setup goes on on the statuses of --install that leave a module
        # in place (a torn equal one replaced gives 10); 13, broken media, a
        # mismatched pair or a failed copy, and anything else stop it.
        with open(os.path.join(SOURCE, "program", "commands.h"), encoding="utf-8") as f:
            status = dict(re.findall(r"constexpr int (EXIT_\w+) = (\d+);", f.read()))
        goes_on = {int(status[name]) for name in ("EXIT_INSTALLED", "EXIT_EQUAL", "EXIT_KEEP")}
        code = kit_parts()[1]
        condition = re.search(r"if \((nStatus != \d+(?: && nStatus != \d+)*)\) then\s+"
                              r"NumToStr[^;]*;\s+MessageBox[^;]*;\s+abort;", code)
        self.assertIsNotNone(condition)
        self.assertEqual({int(n) for n in re.findall(r"\d+", condition.group(1))}, goes_on)
        self.assertNotIn(int(status["EXIT_FAILED"]), goes_on)

    def test_the_names_it_defines_start_with_vcheck(self):
        code = kit_parts()[1]
        defined = defined_functions(code) | set(re.findall(r"^prototype\s+\w+\s+(\w+)", code, re.M))
        self.assertTrue(defined)
        self.assertTrue(all(name.startswith("VCheck") for name in defined), defined)


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
