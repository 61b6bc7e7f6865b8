"""The recipe that the README shows for an installer: the lines between the
two marker lines of its complete example, without their common indentation;
and the README's blocks of one language, which must be those recipes."""
import os
import re


def recipe(text, begin, end):
    lines = text.split("\n")
    first = next(i for i, line in enumerate(lines) if begin in line)
    last = next(i for i, line in enumerate(lines) if end in line)
    body = lines[first + 1:last]
    indent = min(len(line) - len(line.lstrip()) for line in body if line.strip())
    return "".join(line[indent:] + "\n" for line in body)


def readme_blocks(source, language):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        return re.findall(rf"^```{language}\n(.*?)^```", f.read(), re.S | re.M)


def readme_block(source, language):
    """The README's one block of that language."""
    blocks = readme_blocks(source, language)
    assert len(blocks) == 1, f"the README has one {language} block"
    return blocks[0]


def example_text(source, path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return f.read()


def expect_readme_block_is_recipe(test, source, language, path, begin, end):
    """The README's one block of that language is the example's recipe, word for word."""
    test.assertEqual(readme_block(source, language), recipe(example_text(source, path), begin, end))


def expect_archive_readme_gives_block(test, source, language):
    """The release archive's README.txt gives each line of the README's one
    block of that language, comments aside."""
    with open(os.path.join(source, "packaging", "windows-readme.txt"), encoding="utf-8") as f:
        lines = {line.strip() for line in f}
    for line in readme_block(source, language).splitlines():
        if line.strip() and not line.lstrip().startswith(";"):
            test.assertIn(line.strip(), lines)
