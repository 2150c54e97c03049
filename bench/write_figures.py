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
    add("    bench/run.sh            # builds, registers, runs everything below (about 15 minutes here, the race 10 of them)")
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
    add("  within 15 % of 10^4, and at most 800 ns.")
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
    add("  file of 10^6 items, asking for each value's byte offset as the file reader does,")
    add("  against nlohmann's SAX parser (Debian's `nlohmann-json3-dev`, header-only, used by the")
    add("  benchmark alone) with a handler that does nothing, built the same way, on the same text")
    add("  in memory; and the whole load into a repository beside them, as vetro makes it (the")
    add("  repository keeping the text). Targets: the reader at least as fast as nlohmann's; the")
    add("  load's time at most 1.5 times the reader's, each round's own ratio.")
    add("- **vetro against a script, jq and a native floor** (`bench/race.py`). `vetro scan` and `vetro fix`,")
    add("  run as a user runs them (`build/wine-run-main.sh`, a process each, timed from its start to")
    add("  its reaping), against three others doing the same job: `bench/reference_scan.py` under the")
    add("  system's interpreter (`/usr/bin/python3`; it loads the file with `json.load`, keeps the")
    add("  objects' IDs in a set, and for `fix` writes the rest with a compact `json.dumps`, flushed")
    add("  and put in place with `os.replace`); a jq program (Debian's `jq`) for the scan; and the")
    add("  native floor (`bench/native_floor/`, a 64-bit Linux program built with the host's g++ and")
    add("  Debian's `libsimdjson-dev`, an open-addressing ID set, and for `fix` the layout-keeping")
    add("  output vetro writes, byte for byte, flushed and renamed like the script's). Files of 10^4,")
    add("  10^5 and 10^6 items with 1 % dangling and of 10^6 with 10 %, made by")
    add("  `examples/make_large_repository.py`. In each round every competitor runs once, the order")
    add("  turned by one place from round to round, with `vetro --version` among them (Wine's")
    add("  start-up, shown beside vetro's figures); each fix on a fresh copy flushed to disk before")
    add("  the clock starts. Ratios are vetro's time over the other's in the same round. Every")
    add("  competitor must find exactly vetro's items and leave exactly vetro's repository, or the")
    add("  race stops. Peak memory: the resident high-water mark of the process tree. Targets, vetro")
    add("  over the script: at 10^6 items, 1 %, scan and fix at most 1.0; at 10^6, 10 %, scan at most")
    add("  1.2 and fix at most 1.5; at 10^5, 1 %, both at most 1.5; at 10^6, 1 %, peak memory at most")
    add("  387 MiB (scan) and 395 MiB (fix), the fix's at most the scan's plus 20 %; a fix's cost (a")
    add("  fix run less its two scans, per fix) at 10^4 fixes within 20 % of that at 10^3. And a fix")
    add("  of 10^6 items all dangling in at most 60 s, after which a scan, an undo (the file byte for")
    add("  byte what it was) and a scan of the file undone all work. What a found record costs the")
    add("  scan, the 10 % file's scan less the 1 % file's over the 90,000 records more, at most 5 us")
    add("  (the 10 % file lists fewer objects, so the figure leans low by its cheaper read).")
    add("- **vetro's report of many records** (`bench/race.py`). `vetro scan --json` of 10^4, 10^5 and")
    add("  10^6 items all dangling: its time per record, whether it completes in the 32-bit process,")
    add("  and the memory it takes per record: the resident set's highest point after the scan has")
    add("  begun (a test point's line on standard error: the file's text is gone, the repository")
    add("  loaded) less the resident set at that line, over the records; also for the table, and at")
    add("  1 % dangling. Target: at most 800 bytes a record.")
    add("")
    add("### Last figures")
    add("")
    missed = scan.get("missed", []) + race.get("missed", []) + race.get("failures", [])
    json_ok = reader.get("ratio", 0) >= 1.0
    if not json_ok:
        missed.append(f"the JSON reader is {reader['ratio']:.2f} times as fast as nlohmann's SAX parser (target >= 1)")
    if reader.get("load_over_reader", 99) > 1.5:
        missed.append(f"the load into a repository takes {reader.get('load_over_reader', 0):.2f} times the reader's time "
                      "(target <= 1.5)")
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
        f"load into a repository {reader['load_mbps']:.0f} MB/s ({reader['load_low']:.0f}–{reader['load_high']:.0f}), "
        f"{reader.get('load_over_reader', 0):.2f} ({reader.get('load_over_reader_low', 0):.2f}–"
        f"{reader.get('load_over_reader_high', 0):.2f}) times the reader's time.")
    add("")
    add(f"The script under {race.get('script_interpreter', 'the system interpreter')}; {race.get('jq', 'jq')}; "
        f"the native floor {race.get('native_floor', '')}." +
        (f" The race took {race['race_seconds'] / 60:.0f} minutes." if "race_seconds" in race else ""))
    add("")
    add("| items, dangling | file | rounds | Wine start-up | vetro scan | vetro fix | scan / script | fix / script | "
        "scan / jq | scan / native floor | fix / native floor | script scan / fix | jq scan | floor scan / fix |")
    add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in race.get("race", []):
        def seconds(key, digits=2):
            return spread(row[key], digits, " s") if key in row else "—"

        def ratio(key):
            return spread(row[key], 2) if key in row else "—"
        share = row.get("share", "1%").replace("%", " %")
        add(f"| {number(row['items'])}, {share} | {row['file_bytes'] / 1e6:.1f} MB | {row.get('rounds', '')} | "
            f"{seconds('startup_s', 3)} | {seconds('vetro_scan_s')} | {seconds('vetro_fix_s')} | {ratio('scan_ratio')} | "
            f"{ratio('fix_ratio')} | {ratio('scan_over_jq')} | {ratio('scan_over_floor')} | {ratio('fix_over_floor')} | "
            f"{seconds('script_scan_s')} / {seconds('script_fix_s')} | {seconds('jq_scan_s')} | "
            f"{seconds('floor_scan_s', 3)} / {seconds('floor_fix_s', 3)} |")
    add("")
    add("| items, dangling | peak MiB: vetro scan / fix | script scan / fix | jq scan | native floor scan / fix | "
        "vetro fix less two scans, ms a fix |")
    add("|---|---:|---:|---:|---:|---:|")
    for row in race.get("race", []):
        def peak(*names):
            return " / ".join(f"{row[name + '_peak_mib']:.0f}" if name + "_peak_mib" in row else "—" for name in names)
        per_fix = spread(row["vetro_ms_per_fix"], 2) if "vetro_ms_per_fix" in row else "—"
        share = row.get("share", "1%").replace("%", " %")
        add(f"| {number(row['items'])}, {share} | {peak('vetro_scan', 'vetro_fix')} | {peak('script_scan', 'script_fix')} | "
            f"{peak('jq_scan')} | {peak('floor_scan', 'floor_fix')} | {per_fix} |")
    add("")
    everything = race.get("all_dangling_fix")
    if everything:
        later = ", ".join(f"`vetro {step['command']}` {step['seconds']:.1f} s (" +
                          ("works" if step["works"] else "fails: " + "; ".join(step.get("problems", []))) + ")"
                          for step in everything["later"])
        state = "" if everything["completed"] else (" (stopped: over its time)" if everything.get("timed_out")
                                                   else f" (exit status {everything['status']})")
        add(f"- `vetro fix` of {number(everything['items'])} items all dangling: {everything['seconds']:.1f} s{state}, "
            f"peak {everything['peak_mib']:.0f} MiB; after it {later}.")
    for target in race.get("targets", []):
        add(f"- {'Met' if target['met'] else 'Missed'}: {target['text']}.")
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
