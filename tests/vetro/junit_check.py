#!/usr/bin/env python3
"""Reads a JUnit report with Python's XML parser (expat) and checks it as a CI server reads
it: the attributes the JUnit schema requires on testsuites, testsuite, testcase, failure and
error; numbers and timestamps of their forms; each suite's counts against its test cases.
Writes what it read as JSON (suites: name, tests, failures, errors, skipped, failureTexts,
errorTexts) and prints "ok"; prints the faults and exits 1 otherwise.

    junit_check.py REPORT.xml FACTS.json"""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree

TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$")
REQUIRED = {
    "testsuites": ["name", "tests", "failures", "errors", "time"],
    "testsuite": ["name", "tests", "failures", "errors", "skipped", "time", "timestamp", "hostname", "id", "package"],
    "testcase": ["name", "classname", "time"],
    "failure": ["message", "type"],
    "error": ["message", "type"],
}
faults = []


def need(element):
    for name in REQUIRED.get(element.tag, []):
        if name not in element.attrib:
            faults.append("%s without %s" % (element.tag, name))
    for name in ("tests", "failures", "errors", "skipped", "id"):
        if name in element.attrib and not element.attrib[name].isdigit():
            faults.append("%s %s=%r is not a count" % (element.tag, name, element.attrib[name]))
    if "time" in element.attrib:
        try:
            if float(element.attrib["time"]) < 0:
                raise ValueError
        except ValueError:
            faults.append("%s time=%r is not a time" % (element.tag, element.attrib["time"]))
    if "timestamp" in element.attrib and not TIMESTAMP.match(element.attrib["timestamp"]):
        faults.append("%s timestamp=%r" % (element.tag, element.attrib["timestamp"]))


root = ElementTree.parse(sys.argv[1]).getroot()
if root.tag != "testsuites":
    faults.append("the root is %s" % root.tag)
need(root)
suites = []
totals = {"tests": 0, "failures": 0, "errors": 0}
for suite in root:
    if suite.tag != "testsuite":
        faults.append("%s in testsuites" % suite.tag)
        continue
    need(suite)
    cases = suite.findall("testcase")
    counted = {"tests": len(cases), "failures": 0, "errors": 0, "skipped": 0}
    failure_texts, error_texts = [], []
    for case in cases:
        need(case)
        failures = case.findall("failure")
        errors = case.findall("error")
        for element in failures + errors:
            need(element)
            # A failure's text starts with its message; the lines after it tell the problem's
            # error type, fix and item.
            if element.attrib.get("message") != (element.text or "").split("\n")[0]:
                faults.append("a %s's text does not start with its message" % element.tag)
        counted["failures"] += 1 if failures else 0
        counted["errors"] += 1 if errors else 0
        counted["skipped"] += 1 if case.find("skipped") is not None else 0
        failure_texts += [f.text or "" for f in failures]
        error_texts += [e.attrib.get("message", "") for e in errors]
    for name, value in counted.items():
        if suite.attrib.get(name) != str(value):
            faults.append("suite %s: %s=%s, its cases say %d" % (suite.attrib.get("name"), name, suite.attrib.get(name), value))
    for name in totals:
        totals[name] += counted[name]
    suites.append({"name": suite.attrib.get("name"), "tests": counted["tests"], "failures": counted["failures"],
                   "errors": counted["errors"], "skipped": counted["skipped"], "failureTexts": failure_texts,
                   "errorTexts": error_texts})
for name, value in totals.items():
    if root.attrib.get(name) != str(value):
        faults.append("testsuites %s=%s, the suites say %d" % (name, root.attrib.get(name), value))
with open(sys.argv[2], "w", encoding="utf-8") as facts:
    json.dump({"suites": suites}, facts)
if faults:
    print("\n".join(faults))
    sys.exit(1)
print("ok")
