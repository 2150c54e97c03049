#!/usr/bin/env python3
"""Writes a repository file whose system dimension has many items, a share of which refer
to objects that are not in the repository, laid out as vetro writes the file.

    make_large_repository.py [--items N] [--dangling SHARE] [--output FILE]
                             [--id-prefix TEXT] [--name-prefix TEXT] [--digits N]

Without options it writes large-repository.json beside this script: 5,000 items, one in a
hundred dangling. SHARE is a fraction from 0 to 1 (0.01) or a percentage (1%); the dangling
items are spread evenly, item n dangling when the share's multiples step past it (at 1 %,
items 37, 137, 237, ...). IDs are the prefix and n with at least --digits digits (5)."""
import argparse
import json
import os
from fractions import Fraction


def share(text):
    try:
        value = Fraction(text[:-1]) / 100 if text.endswith("%") else Fraction(text)
    except (ValueError, ZeroDivisionError):
        raise argparse.ArgumentTypeError(f"not a share: {text!r}")
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError(f"a share is from 0 to 1 (or 0% to 100%): {text!r}")
    return value


def count(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"not a number of items: {text!r}")
    return value


def dangles(n, dangling):
    # Exact arithmetic: the share's multiples, shifted so that 1 % gives items 37, 137, ...
    return (n + 63) * dangling.numerator // dangling.denominator > (n + 62) * dangling.numerator // dangling.denominator


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--items", type=count, default=5000)
    options.add_argument("--dangling", type=share, default=Fraction(1, 100))
    options.add_argument("--output", default=os.path.join(here, "large-repository.json"))
    options.add_argument("--id-prefix", default="ATT-")
    options.add_argument("--name-prefix", default="Attribute ")
    options.add_argument("--digits", type=count, default=5)
    args = options.parse_args()

    # The prefixes as JSON text once; the digits after them need no escaping.
    id_prefix = json.dumps(args.id_prefix, ensure_ascii=False)[1:-1]
    name_prefix = json.dumps(args.name_prefix, ensure_ascii=False)[1:-1]

    def record(key, n):
        number = f"{n:0{args.digits}d}"
        return f'{{"{key}": "{id_prefix}{number}", "name": "{name_prefix}{number}", "type": 12}}'

    temporary = args.output + ".new"
    with open(temporary, "w", encoding="utf-8", newline="\n") as out:
        out.write('{\n  "version": 1,\n')
        out.write('  "project": {"id": "PRJ-WAREHOUSE", "name": "Warehouse"},\n')
        out.write('  "schema": {"id": "SCH-WAREHOUSE", "name": "Warehouse Schema"},\n')
        objects = (n for n in range(1, args.items + 1) if not dangles(n, args.dangling))
        out.write('  "objects": [')
        first = True
        for n in objects:
            out.write(("\n" if first else ",\n") + "    " + record("id", n))
            first = False
        out.write("]" if first else "\n  ]")
        out.write(',\n  "systemDimension": {\n    "id": "SD-WAREHOUSE",\n    "name": "SystemDimension",\n')
        out.write('    "items": [')
        for n in range(1, args.items + 1):
            out.write(("\n" if n == 1 else ",\n") + "      " + record("object", n))
        out.write("]" if args.items == 0 else "\n    ]")
        out.write("\n  }\n}\n")
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
