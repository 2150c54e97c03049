#!/usr/bin/env python3
"""Reads a JUnit report as CI servers read it, twice over: validated by xmllint against
junit.xsd beside this file (the elements and attributes the Jenkins JUnit plug-in reads, in
their order), and read by Python's own XML parser (expat, through ElementTree), which
recomputes every suite's counts and the root's from the test cases and checks each case
has one outcome whose text starts with its message. Writes what it read as JSON and prints
"ok"; prints the faults and exits 1 otherwise.

    junit_check.py REPORT.xml FACTS.json

FACTS: {"name", "time", "suites": [{"name", "time", "tests", "failures", "errors", "skipped",
"properties": {NAME: VALUE}, "cases": [{"name", "classname", "outcome" (passed, failure,
error, skipped), "type", "message", "text", "systemOut"}], "failureTexts", "errorTexts"}]}"""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

OUTCOMES = ("failure", "error", "skipped")
faults = []

schema = os.path.join(os.path.dirname(os.path.abspath(__file__)), "junit.xsd")
lint = subprocess.run(["xmllint", "--noout", "--schema", schema, sys.argv[1]], capture_output=True, text=True)
if lint.returncode != 0:
    faults.append("xmllint: " + lint.stderr.strip())

root = ElementTree.parse(sys.argv[1]).getroot()
if root.tag != "testsuites":
    faults.append("the root is %s" % root.tag)
suites = []
totals = {"tests": 0, "failures": 0, "errors": 0}
for suite in root.findall("testsuite"):
    counted = {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
    cases = []
    for case in suite.findall("testcase"):
        counted["tests"] += 1
        outcomes = [child for child in case if child.tag in OUTCOMES]
        if len(outcomes) > 1:
            faults.append("case %r has %d outcomes" % (case.attrib.get("name"), len(outcomes)))
        outcome = outcomes[0] if outcomes else None
        kind = outcome.tag if outcome is not None else "passed"
        if kind == "failure":
            counted["failures"] += 1
        elif kind == "error":
            counted["errors"] += 1
        elif kind == "skipped":
            counted["skipped"] += 1
        text = (outcome.text or "") if outcome is not None else ""
        message = outcome.attrib.get("message", "") if outcome is not None else ""
        # A failure's text starts with its message; the lines after it tell more.
        if kind in ("failure", "error") and message != text.split("\n")[0]:
            faults.append("a %s's text does not start with its message: %r" % (kind, text))
        out = case.find("system-out")
        cases.append({"name": case.attrib.get("name"), "classname": case.attrib.get("classname"), "outcome": kind,
                      "type": outcome.attrib.get("type", "") if outcome is not None else "", "message": message,
                      "text": text, "systemOut": (out.text or "") if out is not None else None})
    for name, value in counted.items():
        if suite.attrib.get(name) != str(value):
            faults.append("suite %s: %s=%s, its cases say %d" % (suite.attrib.get("name"), name, suite.attrib.get(name), value))
    for name in totals:
        totals[name] += counted[name]
    properties = {p.attrib.get("name"): p.attrib.get("value") for p in suite.findall("properties/property")}
    suites.append(dict(counted, name=suite.attrib.get("name"), time=suite.attrib.get("time"), properties=properties, cases=cases,
                       failureTexts=[c["text"] for c in cases if c["outcome"] == "failure"],
                       errorTexts=[c["message"] for c in cases if c["outcome"] == "error"]))
for name, value in totals.items():
    if root.attrib.get(name) != str(value):
        faults.append("testsuites %s=%s, the suites say %d" % (name, root.attrib.get(name), value))
with open(sys.argv[2], "w", encoding="utf-8") as facts:
    json.dump({"name": root.attrib.get("name"), "time": root.attrib.get("time"), "suites": suites}, facts)
if faults:
    print("\n".join(faults))
    sys.exit(1)
print("ok")
