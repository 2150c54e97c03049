#!/usr/bin/env python3
"""README's benchmark section is the one bench/write_figures.py makes: README holds
bench/README-section.md between its markers, and that file is what the script makes of the
published figures (bench/last-results.json, bench/multi-race-results.json).

    benchmark_section_test.py SOURCE_DIR"""
import difflib
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import write_figures  # noqa: E402


def read(*parts):
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as file:
        return file.read()


def difference(readme, section):
    """What README's section has that the generated one has not, as a diff; "" when the same."""
    try:
        held = write_figures.readme_section(readme)
    except ValueError as error:
        return str(error)
    return "".join(difflib.unified_diff(section.splitlines(True), held.splitlines(True),
                                        "bench/README-section.md", "README.md"))


class BenchmarkSection(unittest.TestCase):
    def test_readme_holds_the_generated_section(self):
        self.assertEqual(difference(read("README.md"), read("bench", "README-section.md")), "",
                         "README's benchmark section differs from bench/README-section.md: "
                         "run bench/write_figures.py --from-results bench/last-results.json --publish")

    def test_the_generated_section_is_what_the_script_makes_of_the_published_figures(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "write_figures.py"), "--figures", folder,
                            "--from-results", os.path.join(SOURCE, "bench", "last-results.json")],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(folder, "README-section.md"), encoding="utf-8") as file:
                made = file.read()
        self.assertEqual(made, read("bench", "README-section.md"),
                         "bench/README-section.md is not what bench/write_figures.py makes of the published figures")

    def test_a_readme_that_strays_from_the_section_is_found(self):
        readme, section = read("README.md"), read("bench", "README-section.md")
        # The first row of the scan's table, whatever the last run measured.
        figure = next(line for line in section.splitlines() if line.startswith("| 1,000 | 10 |"))
        self.assertIn(figure, readme)
        changed = figure.replace("| 1,000 | 10 |", "| 1,000 | 11 |", 1)
        strays = {
            "a figure changed by hand": readme.replace(figure, changed),
            "a line added after the section's end": readme.replace(
                write_figures.SECTION_END, "- a note\n" + write_figures.SECTION_END),
            "the begin marker gone": readme.replace(write_figures.SECTION_BEGIN + "\n", ""),
            "the end marker gone": readme.replace(write_figures.SECTION_END + "\n", ""),
        }
        for name, text in strays.items():
            with self.subTest(name):
                self.assertNotEqual(difference(text, section), "")

    def test_publishing_rewrites_only_what_is_between_the_markers(self):
        readme = f"# Title\n\n{write_figures.SECTION_BEGIN}\nold figures\n{write_figures.SECTION_END}\n## After\n"
        rewritten = write_figures.readme_with_section(readme, "## The benchmark\n\nnew figures\n")
        self.assertEqual(rewritten, f"# Title\n\n{write_figures.SECTION_BEGIN}\n## The benchmark\n\nnew figures\n"
                                    f"{write_figures.SECTION_END}\n## After\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
