"""The README's Inno Setup block must be the recipe of the complete example,
examples/installers/inno/korlam-setup.iss, word for word.

    python3 test_inno_recipe.py SOURCE_DIR
"""
import os
import re
import sys
import unittest

SOURCE = None
SCRIPT = os.path.join("examples", "installers", "inno", "korlam-setup.iss")
BEGIN, END = "; --- vcheck recipe begin\n", "// --- vcheck recipe end\n"


class ReadmeFragment(unittest.TestCase):
    def test_readme_block_is_the_example_recipe(self):
        with open(os.path.join(SOURCE, SCRIPT), encoding="utf-8") as f:
            text = f.read()
        recipe = text[text.index(BEGIN) + len(BEGIN):text.index(END)]
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            blocks = re.findall(r"^```pascal\n(.*?)^```", f.read(), re.S | re.M)
        self.assertEqual(blocks, [recipe])


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
