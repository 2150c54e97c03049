#!/usr/bin/env python3
"""vetro's job as a user would script it: loads a repository file, lists the items of the
system dimension whose object is not among the objects, and with `fix` takes them out and
writes the file again atomically (a new file beside it, flushed to disk, then put in its
place).

    reference_scan.py scan|fix FILE

Exit status: 0 nothing dangling (or all of it removed), 1 dangling items found, 2 failure."""
import json
import os
import sys
import tempfile


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("scan", "fix"):
        print(__doc__, file=sys.stderr)
        return 2
    command, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as file:
        repository = json.load(file)
    known = {record["id"] for record in repository["objects"]}
    items = repository["systemDimension"]["items"]
    dangling = [position for position, item in enumerate(items, 1) if item["object"] not in known]
    sys.stdout.write("".join(f"Schema.SystemDimension's item {position} ({items[position - 1]['name']}) "
                             "refers to an invalid Attribute.\n" for position in dangling))
    if command == "scan":
        return 1 if dangling else 0

    repository["systemDimension"]["items"] = [item for item in items if item["object"] in known]
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=folder, suffix=".new", delete=False) as file:
        try:
            file.write(json.dumps(repository, ensure_ascii=False))
            file.flush()
            os.fsync(file.fileno())
        except BaseException:
            os.unlink(file.name)
            raise
    os.replace(file.name, path)
    print(f"{len(dangling)} dangling items removed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
