#!/usr/bin/env python3
"""docs/vetro.md's list of test points is complete and true: every point and setting the
program reaches (store/, vetro/) and every plan the tests and the benchmark give
VETRO_TEST_POINT is listed there, and everything listed is reached by the program.

    test_points_doc_test.py SOURCE_DIR"""
import os
import re
import sys
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
HEADING = "## Test points (VETRO_TEST_POINT)"
ACTIONS = ("crash", "powercut", "pause", "tell", "diskfull", "set")
# The calls through which the program reaches a point or reads a setting.
REACHED = re.compile(r'\b(?:Reach|ReachPoint|WriteFailsAt|CrashesAt|PowerCutAt|TestSetting)\("([a-z][a-z-]*)"')
# A plan as the tests write it: "crash:saved:2", "set:archive-above:1000,", VETRO_TEST_POINT=pause:...
PLAN = re.compile(r'(?<![\w-])(' + "|".join(ACTIONS) + r'):([a-z][a-z-]*)')


def sources(*folders, endings=(".cpp", ".h", ".py", ".sh")):
    for folder in folders:
        for root, _, names in os.walk(os.path.join(SOURCE, folder)):
            for name in sorted(names):
                if name.endswith(endings):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8", errors="replace") as file:
                        yield os.path.relpath(path, SOURCE), file.read()


def reached_by_the_program():
    return {match: path for path, text in sources("store", "vetro", "src") for match in REACHED.findall(text)}


def plans_of_the_tests():
    plans = {}
    for path, text in sources("tests", "bench"):
        if path.startswith(os.path.join("tests", "docs")):
            continue
        for action, point in PLAN.findall(text):
            plans.setdefault((action, point), path)
    return plans


def listed(doc):
    """The actions and the names of points and settings the doc's section lists: the
    backquoted first cell of each row of its tables."""
    start = doc.find(HEADING + "\n")
    if start < 0:
        return set(), set()
    end = doc.find("\n## ", start + len(HEADING))
    body = doc[start:end if end >= 0 else len(doc)]
    actions, names = set(), set()
    for cell in re.findall(r"^\| `([^`]+)` \|", body, re.MULTILINE):
        if ":" in cell:
            actions.add(cell.split(":", 1)[0])
        else:
            names.add(cell)
    return actions, names


def problems(doc, reached, plans):
    actions, names = listed(doc)
    found = []
    found += [f"{name} (reached in {path}) is not listed" for name, path in sorted(reached.items()) if name not in names]
    found += [f"{name} is listed but the program never reaches it" for name in sorted(names - set(reached))]
    for (action, point), path in sorted(plans.items()):
        if action not in actions:
            found.append(f"the plan {action}: (in {path}) is not listed")
        if point not in names:
            found.append(f"{action}:{point} (in {path}) names a point not listed")
    found += [f"the plan {action}: is not listed" for action in ACTIONS if action not in actions]
    return found


class TestPointsDoc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "docs", "vetro.md"), encoding="utf-8") as file:
            cls.doc = file.read()
        cls.reached = reached_by_the_program()
        cls.plans = plans_of_the_tests()

    def test_the_sources_are_read(self):
        # The patterns still find what they look for: points of the writer, of the journal, settings, plans.
        for name in ("saved", "journal-half", "archive-cut", "memory-budget", "end"):
            self.assertIn(name, self.reached)
        for plan in (("crash", "saved"), ("tell", "scan"), ("set", "workers-allowed"), ("diskfull", "journal")):
            self.assertIn(plan, self.plans)

    def test_docs_vetro_lists_every_point_setting_and_plan(self):
        self.assertEqual(problems(self.doc, self.reached, self.plans), [])

    def test_a_doc_that_leaves_out_or_invents_a_point_is_found(self):
        strays = {
            "a point left out": (self.doc.replace("| `archive-written` |", "| archive-written |"), "archive-written"),
            "a setting left out": (self.doc.replace("| `replace-wait` |", "| replace-wait |"), "replace-wait"),
            "a plan left out": (self.doc.replace("| `powercut:POINT[:N]` |", "| powercut |"), "powercut"),
            "a point invented": (self.doc.replace("| `end` |", "| `end` |\n| `the-middle` | x | crash |"), "the-middle"),
            "the section gone": (self.doc.replace(HEADING, "## Something else"), "saved"),
        }
        for name, (doc, word) in strays.items():
            with self.subTest(name):
                self.assertTrue(any(word in problem for problem in problems(doc, self.reached, self.plans)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
