#!/usr/bin/env python3
"""Makes the README's benchmark section and last-results.json from the figures of one run
of bench/run.sh (scan_bench.json, json_bench.txt and race.json in one folder).

    write_figures.py --figures DIR --machine TEXT [--publish]

Writes DIR/README-section.md and DIR/last-results.json; --publish also copies both into
bench/. Exit status 2 when a figures file is missing."""
import argparse
import datetime
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def number(value, digits=0):
    return f"{value:,.{digits}f}"


def spread(figure, digits=2, unit=""):
    return f"{figure['median']:.{digits}f}{unit} ({figure['low']:.{digits}f}–{figure['high']:.{digits}f})"


def read_key_values(path):
    values = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            for pair in line.split():
                if "=" in pair:
                    key, value = pair.split("=", 1)
                    values[key] = float(value)
    return values


def section(scan, reader, race, machine, day):
    lines = []
    add = lines.append
    add("## The benchmark")
    add("")
    add("    bench/run.sh            # builds, registers, runs everything below (a quarter of an hour here)")
    add("    bench/run.sh --quick    # small sizes only")
    add("")
    add("`bench/run.sh` builds the benchmark programs and vetro, registers the plug-in and the")
    add("stand-ins in the main prefix (the scripted peer creates them by ProgID) and runs the parts")
    add("below one after the other; the figures go to the terminal and as JSON to `build/bench/`,")
    add("and this section and `bench/last-results.json` are made from them (`--publish`). Its exit")
    add("status is 1 when a target is missed. Every comparison is made within one set of rounds that")
    add("alternate their order, so that the machine's drift falls on both sides; a figure is the")
    add("median of the rounds, with the lowest and highest round in brackets.")
    add("")
    add("- **Scan against its floors** (`scan_bench`). System dimensions of 10^3 to 10^6 items, one in")
    add("  a hundred dangling, built in memory with the metadata stand-in; a `TestLog` and a logging")
    add("  service that do nothing with what they receive. In each round: (a) the plug-in's")
    add("  `ITest.Execute`; (b) the floor of the scan's *specified steps*, not of the job: the")
    add("  benchmark's own loop making exactly the calls those steps prescribe for every item (the")
    add("  holder's default member, `Info` and its `Type` by name, `Info` again as an `ObjectInfo`,")
    add("  `Name`, `Resolve`, one progress event), on the same objects, names looked up as the plug-in")
    add("  looks them up; (c) the same calls through the objects' vtables alone, every DISPID looked")
    add("  up once before the walk: what is left is the stand-in's own work and COM's calls.")
    add("  Targets: a/b at most 1.10 and a/c at most 1.30 at every size; a's cost per item at 10^6")
    add("  within 15 % of 10^4.")
    add("- **Memory** (`scan_bench`, a process of its own for each). A scan of 10^6 items at 0 %, 1 %")
    add("  and 100 % dangling: the working set the repository takes, how far the scan's peak goes")
    add("  above it, and that over the records found. Target: at most 5 MB at 0 % and at 1 %.")
    add("- **Scripted peer** (`bench/scripted_peer.vbs` under `cscript`, against the registered")
    add("  stand-ins). The same scan as a competent script author writes it: inside a `Function`")
    add("  with local variables, each item's `Info` read once and resolved, `Name` and `Type` read")
    add("  only for the dangling items, the same records and progress events. The script times the")
    add("  plug-in's scan of the same repository and its own alike: warm, alternating rounds, its one")
    add("  clock (`Timer`, 1/128 s under Wine), each timing as many scans back to back as span at")
    add("  least 250 ms. Target: the plug-in at least 20 times faster at 10^4 and 10^5 items.")
    add("- **JSON reader** (`json_bench`). The repository file's reader walking every value of a")
    add("  file of 10^6 items, asking for each value's line and column as the file reader does,")
    add("  against nlohmann's SAX parser (Debian's `nlohmann-json3-dev`, header-only, used by the")
    add("  benchmark alone) with a handler that does nothing, built the same way, on the same text")
    add("  in memory; and the whole load into a repository beside them. Target: the reader at least")
    add("  as fast as nlohmann's.")
    add("- **vetro against a Python 3 script** (`bench/race.py`). `vetro scan` and `vetro fix`, run as a")
    add("  user runs them (`build/wine-run-main.sh`, a process each), against")
    add("  `bench/reference_scan.py`, which loads the file with Python's `json`, finds the dangling")
    add("  items, and for `fix` removes them and writes the file atomically; files of 10^4, 10^5 and")
    add("  10^6 items with 1 % dangling made by `examples/make_large_repository.py`, each fix on a")
    add("  fresh copy. Targets: `vetro scan` faster than the script at 10^5 and 10^6 items; `vetro fix`")
    add("  at most 2 times the script's time at every size; a fix's cost (a fix run less its two")
    add("  scans, per fix) at 10^4 fixes within 20 % of that at 10^3; the peak memory of `vetro fix`")
    add("  at 10^6 items at most that of `vetro scan` plus 20 %.")
    add("- **vetro's report of many records** (`bench/race.py`). `vetro scan --json` of 10^4, 10^5 and")
    add("  10^6 items all dangling: its time per record, whether it completes in the 32-bit process,")
    add("  and the memory it takes per record: the resident set's highest point after the first")
    add("  problem line (the file's text is gone, the repository loaded) less the resident set at")
    add("  that line, over the records; also for the table, and at 1 % dangling. Target: at most")
    add("  800 bytes a record.")
    add("")
    add("### Last figures")
    add("")
    missed = scan.get("missed", []) + race.get("missed", []) + race.get("failures", [])
    json_ok = reader.get("ratio", 0) >= 1.0
    if not json_ok:
        missed.append(f"the JSON reader is {reader['ratio']:.2f} times as fast as nlohmann's SAX parser (target >= 1)")
    add(f"From one run of `bench/run.sh` on {day}, on {machine}, 32-bit prefix; the JSON is in")
    add("`bench/last-results.json`. " + ("All targets met in this run." if not missed else
                                          f"{len(missed)} targets missed or parts failed in this run (listed at the end)."))
    add("")
    add("| items | dangling | rounds | a plug-in ns/item | b floor ns/item | c vtables ns/item | a/b | a/c |")
    add("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in scan["scans"]:
        add(f"| {number(row['items'])} | {number(row['dangling'])} | {row['rounds']} | {number(row['plugin_ns_per_item'])} | "
            f"{number(row['floor_ns_per_item'])} | {number(row['vtable_ns_per_item'])} | {spread(row['ratio'], 3)} | "
            f"{spread(row['vtable_ratio'], 3)} |")
    add("")
    if "scaling" in scan:
        growth = scan["scaling"]
        add(f"- Cost per item at 10^6 over 10^4, each round's own ratio: plug-in {spread(growth['growth'], 3)},")
        add(f"  the floor alone {spread(growth['floor_growth'], 3)}.")
    for row in scan.get("memory", []):
        share = "sound" if row["dangling"] == 0 else f"{number(row['dangling'])} dangling"
        per = f", {number(row['bytes_per_record'])} bytes a record" if row["dangling"] else ""
        add(f"- Memory, {number(row['items'])} items, {share}: the repository {row['repository_mib']:.1f} MiB; the scan's peak "
            f"{row['scan_peak_over_mib']:.1f} MiB above it{per}.")
    for peer in scan.get("peers", []):
        add(f"- Scripted peer, {number(peer['items'])} items, {peer['rounds']} rounds: the script {peer['script_ms']:.1f} ms, "
            f"the plug-in {peer['plugin_ms']:.2f} ms: {spread(peer['speedup'], 1)} times faster.")
    add(f"- JSON reader, {number(reader['json_bytes'] / 1e6, 1)} MB, {int(reader['rounds'])} rounds: "
        f"{reader['reader_mbps']:.0f} MB/s ({reader['reader_low']:.0f}–{reader['reader_high']:.0f}), nlohmann's SAX "
        f"parser {reader['nlohmann_mbps']:.0f} MB/s ({reader['nlohmann_low']:.0f}–{reader['nlohmann_high']:.0f}), "
        f"the rounds' ratio {reader['ratio']:.2f} ({reader['ratio_low']:.2f}–{reader['ratio_high']:.2f}); the whole "
        f"load into a repository {reader['load_mbps']:.0f} MB/s.")
    add("")
    add("| items | file | rounds | vetro scan | script scan | scan ratio | vetro fix | script fix | fix ratio | fix less two scans, ms a fix | peak scan / fix |")
    add("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in race.get("race", []):
        def seconds(key):
            return spread(row[key], 2, " s") if key in row else "—"

        def ratio(key):
            return spread(row[key], 2) if key in row else "not measured"
        peaks = (f"{row['vetro_scan_peak_mib']:.0f} / {row['vetro_fix_peak_mib']:.0f} MiB"
                 if "vetro_scan_peak_mib" in row and "vetro_fix_peak_mib" in row else "—")
        per_fix = spread(row["vetro_ms_per_fix"], 1) if "vetro_ms_per_fix" in row else "—"
        rounds = row.get("scan_ratio", {}).get("rounds", 0)
        add(f"| {number(row['items'])} | {row['file_bytes'] / 1e6:.1f} MB | {rounds} | {seconds('vetro_scan_s')} | "
            f"{seconds('script_scan_s')} | {ratio('scan_ratio')} | {seconds('vetro_fix_s')} | {seconds('script_fix_s')} | "
            f"{ratio('fix_ratio')} | {per_fix} | {peaks} |")
    add("")
    add("The cost of a fix is what is left of a `vetro fix` run after the two scans it makes, in the")
    add("same round; with one rewrite of the file for all the fixes it is within the scans' own spread.")
    add("")
    for row in race.get("json_report", []):
        if "us_per_record" in row:
            memory = f", {spread(row['bytes_per_record'], 0)} bytes a record" if "bytes_per_record" in row else ""
            add(f"- `vetro scan --json`, {number(row['records'])} dangling items: {spread(row['seconds'], 2, ' s')}, "
                f"{spread(row['us_per_record'], 1)} us a record{memory}.")
        elif row.get("predicted_seconds"):
            add(f"- `vetro scan --json`, {number(row['records'])} dangling items: not run; the sizes before predict "
                f"{number(row['predicted_seconds'])} s.")
        else:
            add(f"- `vetro scan --json`, {number(row['records'])} dangling items: did not complete.")
    if "json_growth" in race:
        add(f"- `--json` time per record at 10^6 records over 10^4: {race['json_growth']:.2f} (linear: about 1).")
    for row in race.get("report_memory", []):
        what = f"- `vetro {row['command']}`, {number(row['items'])} items, {row['dangling']} dangling"
        if row.get("from_report"):
            add(f"{what}: {number(row['bytes_per_record'])} bytes a record (the report above).")
        elif row.get("not_run"):
            add(f"{what}: not run, {row['not_run']}.")
        elif "bytes_per_record" in row:
            add(f"{what}: {number(row['bytes_per_record'])} bytes a record above the loaded repository "
                f"({row['repository_mib']:.0f} MiB resident), peak {row['peak_mib']:.0f} MiB.")
        elif row.get("completed"):
            add(f"{what}: over before its memory could be sampled, peak {row['peak_mib']:.0f} MiB.")
        else:
            add(f"{what}: did not complete.")
    if missed:
        add("")
        add("Missed in this run:")
        add("")
        for text in missed:
            add(f"- {text}")
    add("")
    return "\n".join(lines)


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--figures", required=True)
    options.add_argument("--machine", required=True)
    options.add_argument("--publish", action="store_true")
    args = options.parse_args()
    try:
        with open(os.path.join(args.figures, "scan_bench.json"), encoding="utf-8") as file:
            scan = json.load(file)
        reader = read_key_values(os.path.join(args.figures, "json_bench.txt"))
        with open(os.path.join(args.figures, "race.json"), encoding="utf-8") as file:
            race = json.load(file)
    except (OSError, ValueError) as error:
        print(f"write_figures.py: {error}", file=sys.stderr)
        return 2
    day = datetime.date.today().isoformat()
    text = section(scan, reader, race, args.machine, day)
    results = {"date": day, "machine": args.machine, "scan_bench": scan, "json_bench": reader, "race": race}
    section_path = os.path.join(args.figures, "README-section.md")
    results_path = os.path.join(args.figures, "last-results.json")
    with open(section_path, "w", encoding="utf-8") as file:
        file.write(text)
    with open(results_path, "w", encoding="utf-8") as file:
        json.dump(results, file, indent=2)
        file.write("\n")
    print(text)
    if args.publish:
        shutil.copyfile(section_path, os.path.join(HERE, "README-section.md"))
        shutil.copyfile(results_path, os.path.join(HERE, "last-results.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
