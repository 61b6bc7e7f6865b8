"""The README's Inno Setup block must be the recipe of the complete example,
examples/installers/inno/korlam-setup.iss, word for word.

    python3 test_inno_recipe.py SOURCE_DIR
"""
import os
import sys
import unittest

from recipe_text import readme_blocks, recipe

SOURCE = None
SCRIPT = os.path.join("examples", "installers", "inno", "korlam-setup.iss")
BEGIN, END = "; --- vcheck recipe begin", "// --- vcheck recipe end"


class ReadmeFragment(unittest.TestCase):
    def test_readme_block_is_the_example_recipe(self):
        with open(os.path.join(SOURCE, SCRIPT), encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(readme_blocks(SOURCE, "pascal"), [recipe(text, BEGIN, END)])


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
