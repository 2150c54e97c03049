#!/usr/bin/env python3
"""The layers CONTRIBUTING.md describes hold in the build: what each folder's libraries
link (target_link_libraries in its CMakeLists.txt files).

    layers_test.py SOURCE_DIR"""
import os
import re
import sys
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
MADE = re.compile(r"\badd_(?:library|executable)\(\s*([\w-]+)")
LINKS = re.compile(r"\btarget_link_libraries\(\s*([\w-]+)([^)]*)\)", re.DOTALL)
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}


def targets():
    """Every target made in the product's folders: its folder and the targets it links."""
    made, links = {}, {}
    for layer in ("src", "text", "test_points", "platform", "store", "vetro"):
        for root, _, names in os.walk(os.path.join(SOURCE, layer)):
            if "CMakeLists.txt" not in names:
                continue
            with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as file:
                text = re.sub(r"#[^\n]*", "", file.read())
            folder = os.path.relpath(root, SOURCE).replace(os.sep, "/")
            for name in MADE.findall(text):
                made[name] = folder
            for name, linked in LINKS.findall(text):
                links.setdefault(name, set()).update(word for word in linked.split() if word not in KEYWORDS)
    return made, links


def breaches(made, links, rules):
    """(target, linked) pairs a rule forbids; a rule: (folder prefix, allowed folder prefixes)."""
    found = []
    for name, linked in sorted(links.items()):
        folder = made.get(name, "")
        for prefix, allowed in rules:
            if folder == prefix or folder.startswith(prefix + "/"):
                for other in sorted(linked):
                    home = made.get(other)  # None: a system library
                    if home and not any(home == a or home.startswith(a + "/") for a in allowed):
                        found.append(f"{name} ({folder}) links {other} ({home})")
    return found


# A target under the first folder may link only targets under the folders beside it.
RULES = [
    ("src/host", []),
    ("src/support", ["src/host", "src/support"]),
    ("src", ["src"]),
    ("text", []),
    ("test_points", []),
    ("platform", ["src/host", "src/support", "text", "platform"]),
    ("store", ["src/host", "src/support", "text", "test_points", "platform/metadata", "store"]),
    ("vetro", ["src/host", "src/support", "text", "test_points", "platform", "store", "vetro"]),
]
# The exceptions CONTRIBUTING.md names: the stand-ins' server reads repository files, and
# vetro knows the plug-in's contract (never its classes).
EXCEPTIONS = {"VetroStandIns": {"vetro_store"}, "vetro_console": {"plugin_interfaces"}}


class Layers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.made, cls.links = targets()

    def test_the_build_files_are_read(self):
        for name in ("plov_support", "plov_text", "plov_test_points", "plugin_test", "platform_metadata", "vetro_store", "vetro_console", "PLOV204618"):
            self.assertIn(name, self.made)
        self.assertIn("vetro_store", self.links["vetro_console"])

    def test_each_layer_links_only_what_it_may(self):
        links = {name: linked - EXCEPTIONS.get(name, set()) for name, linked in self.links.items()}
        self.assertEqual(breaches(self.made, links, RULES), [])

    def test_a_link_across_the_layers_is_found(self):
        for name, other in (("vetro_store", "vetro_console"), ("plugin_fix", "platform_metadata"),
                            ("platform_logging", "plugin_test"), ("plov_support", "plugin_fix"),
                            ("vetro_console", "plugin_collection"), ("vetro", "PLOV204618")):
            with self.subTest(f"{name} -> {other}"):
                links = {key: set(value) for key, value in self.links.items()}
                links[name].add(other)
                self.assertTrue(any(f"{name} " in b and f"links {other} " in b for b in breaches(self.made, links, RULES)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
