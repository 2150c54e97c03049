#!/usr/bin/env python3
"""Writes large-repository.json: a system dimension of 5,000 items, one in a hundred of
which refers to an object that is no longer in the repository. Run from this folder."""
import json

ITEMS = 5000
EVERY = 100

objects, items = [], []
for n in range(1, ITEMS + 1):
    item = {"object": f"ATT-{n:05d}", "name": f"Attribute {n:05d}", "type": 12}
    items.append(item)
    if n % EVERY != 37 % EVERY:
        objects.append({"id": item["object"], "name": item["name"], "type": 12})

def line(value):
    return json.dumps(value, ensure_ascii=False)

with open("large-repository.json", "w", encoding="utf-8", newline="\n") as out:
    out.write('{\n  "version": 1,\n')
    out.write('  "project": {"id": "PRJ-WAREHOUSE", "name": "Warehouse"},\n')
    out.write('  "schema": {"id": "SCH-WAREHOUSE", "name": "Warehouse Schema"},\n')
    out.write('  "objects": [\n' + ",\n".join("    " + line(o) for o in objects) + "\n  ],\n")
    out.write('  "systemDimension": {\n    "id": "SD-WAREHOUSE",\n    "name": "SystemDimension",\n')
    out.write('    "items": [\n' + ",\n".join("      " + line(i) for i in items) + "\n    ]\n  }\n}\n")
