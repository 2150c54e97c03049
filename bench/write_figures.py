#!/usr/bin/env python3
"""Makes the README's benchmark section and last-results.json from the figures of one run
of bench/run.sh (scan_bench.json, json_bench.txt and race.json in one folder), or again
from a published last-results.json; the part on many files comes from
bench/multi-race-results.json.

    write_figures.py --figures DIR --machine TEXT [--publish]
    write_figures.py --figures DIR --from-results bench/last-results.json [--publish]

Writes DIR/README-section.md and DIR/last-results.json; --publish also copies both into
bench/ and puts the section into README.md between its markers. Exit status 2 when a
figures file or a marker is missing."""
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

# multi_race.py's contenders as the table names them.
def contender_label(name):
    if name.startswith(("scan ", "fix ")):
        return f"`{name}`"
    if name.startswith("xargs -P 8 -n "):
        return "`" + name.replace(" scan -j", " vetro scan -j") + "`"
    if name.startswith("xargs -P 8 "):
        return "`xargs -P 8`" + name[len("xargs -P 8"):]
    return name


# What the last run of the worker pool showed beyond its figures; rewrite it with a new run.
MANY_FILES_READING = """\
  Met: `scan -j 8` 4.7 times as fast as the script over the 16 files; `-j 8` 5.45 times
  as fast as `-j 1` over 64 files (`-j 15` 6.7 times). Missed: `scan -j 8` 1.08 times and
  `fix -j 8` 1.02 times as fast as `xargs -P 8` of single runs (target 1.2); over 256 small
  files 4.05 times (target 5; 5.10 in an earlier run on the code before each file in a
  worker got an apartment of its own); the tree's peak 355.8 MiB against 341.8. Where it
  goes: a lane of the pool pays vetro's own start and then a worker's start (each about
  0.1 s under Wine) before its two files, where a lane of `xargs` pays two starts, one
  before each file: the pool saves one start per lane only from its third file on (at
  64 files `-j 8` takes 1.31 s where eight lanes of eight single runs would take more than
  8 × 0.2 s). Over small files each file costs about 600 requests of the one Wine server
  (COM activation in the registry, the plug-in's message DLL opened four times, the file's
  opens and volume queries, the apartment's window), which the server answers one after
  another for all eight workers. The memory: vetro's own process holds about 17 MiB beside
  the workers, and a worker that runs two files after another holds about 3 MiB more than
  a single run. `bench/bstr_threads.exe` (the evidence that threads of one process cannot
  do this): 200,000 items a thread, a `BSTR` made and freed for each, 8 threads take 1.88 s
  against 0.14 s for one (13.9 times), and 0.136 s without the string."""


# The part on many files in one run, from the figures multi_race.py wrote (run by itself,
# published by hand as bench/multi-race-results.json).
def many_files(multi):
    lines = [
        "- **Many files in one run** (`bench/multi_race.py`, run by itself, not by `bench/run.sh`):",
        "  the worker pool against what a user would write instead, in one run, the contenders'",
        "  order rotated from round to round, medians of 5 rounds with lowest and highest. Peak",
        "  memory is that of the whole process tree (the resident sets of the run's process group,",
        "  sampled every 20 ms and summed; Wine's own service processes left out). Parts: 16 files of",
        "  10^5 items (1 % dangling): `scan -j 8` and `fix -j 8` against `xargs -P 8` of single runs",
        "  (target 1.2 times as fast) and against the script over the files; 256 files of 10^3",
        "  items: `scan -j 8` against `xargs -P 8` (target 5 times as fast); 64 files of 10^5 items:",
        "  `scan -j N` for N = 1, 2, 4, 8, 15 (target: `-j 8` 5 times as fast as `-j 1`); the tree's",
        "  peak at `-j 8` within 8 single runs' peak plus 32 MiB.",
        "",
        "      python3 bench/multi_race.py --wrapper build/wine-run-main.sh --vetro build/vetro/vetro.exe \\",
        "        --work build/bench/multi-files --output build/bench/multi_race.json [--rounds 5] \\",
        "        [--parts large,small,scaling] [--bstr-threads build/bench/bstr_threads.exe]",
        "",
        f"  From one run on the final code ({multi['date'][:10]}, {multi['processors']}-CPU EPYC, Wine 8.0; the JSON is",
        "  `bench/multi-race-results.json`):",
        "",
        "  | run | seconds, median (lowest-highest) | tree peak MiB |",
        "  |---|---|---|",
    ]
    for name in ("large", "small"):
        part = multi["parts"][name]
        size = f"{part['files']} × 10^{len(str(part['items'])) - 1}"
        for contender, figures in part["contenders"].items():
            if contender.startswith("single "):
                continue  # the measure of the memory target, not a contender
            seconds = figures["seconds"]
            lines.append(f"  | {size}: {contender_label(contender)} | {seconds['median']:.3f} "
                         f"({seconds['low']:.3f}-{seconds['high']:.3f}) | {figures['tree_peak_mib']['median']:.1f} |")
    scaling = multi["parts"]["scaling"]
    size = f"{scaling['files']} × 10^{len(str(scaling['items'])) - 1}"
    for jobs in (("1", "2", "4"), ("8", "15")):
        runs = [scaling["contenders"][f"scan -j {n}"] for n in jobs]
        lines.append(f"  | {size}: `scan -j {jobs[0]}` / " + " / ".join(f"`-j {n}`" for n in jobs[1:]) + " | " +
                     " / ".join(f"{run['seconds']['median']:.2f}" for run in runs) + " | " +
                     " / ".join(f"{run['tree_peak_mib']['median']:.0f}" for run in runs) + " |")
    lines += ["", MANY_FILES_READING, ""]
    return lines


def section(scan, reader, race, multi, machine, day):
    lines = []
    add = lines.append
    add("## The benchmark")
    add("")
    add("    bench/run.sh            # builds, registers, runs everything below (about 7 minutes here, the race 4 of them)")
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
    add("  over the script: at 10^6 items, 1 %, scan at most 0.5 and fix at most 0.4, and each at")
    add("  most 2.0 times the native floor; at 10^6, 10 %, both at most 0.6; at 10^5, 1 %, both at")
    add("  most 0.8; at 10^6, 1 %, peak memory at most 211 MiB (scan) and 251 MiB (fix), the fix's")
    add("  at most the scan's plus 20 %; a fix's cost (a fix run less its two scans, per fix) at")
    add("  10^4 fixes within 20 % of that at 10^3. And a fix of 10^6 items all dangling in at most")
    add("  10 s (the journal's bytes per removal shown), after which a scan in at most 1 s, an undo")
    add("  (the file byte for byte what it was) in at most 15 s and 1 GiB, and a scan of the file")
    add("  undone in at most 4 s all work. `vetro scan --json` of 3·10^4 records, every item")
    add("  dangling, at most 1.25 times the plain scan of them, the two alternating. What a found record costs the")
    add("  scan, the 10 % file's scan less the 1 % file's over the 90,000 records more, at most 5 us")
    add("  (the 10 % file lists fewer objects, so the figure leans low by its cheaper read).")
    add("- **vetro's report of many records** (`bench/race.py`). `vetro scan --json` of 10^4, 10^5 and")
    add("  10^6 items all dangling: its time per record, whether it completes in the 32-bit process,")
    add("  and the memory it takes per record: the resident set's highest point after the scan has")
    add("  begun (a test point's line on standard error: the file's text is gone, the repository")
    add("  loaded) less the resident set at that line, over the records; also for the table, and at")
    add("  1 % dangling. Target: at most 800 bytes a record.")
    add("")
    lines.extend(many_files(multi))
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


README = os.path.join(HERE, "..", "README.md")
# README holds the section between these lines; --publish rewrites what is between them.
SECTION_BEGIN = "<!-- The benchmark section: made by bench/write_figures.py (bench/README-section.md). -->"
SECTION_END = "<!-- End of the benchmark section. -->"


def section_bounds(readme):
    """Where the section begins and ends in README's text; ValueError when a marker is missing."""
    begin = readme.find(SECTION_BEGIN + "\n")
    end = readme.find(SECTION_END + "\n")
    if begin < 0 or end < begin:
        raise ValueError(f"README lacks the lines {SECTION_BEGIN!r} ... {SECTION_END!r}")
    return begin + len(SECTION_BEGIN) + 1, end


def readme_section(readme):
    begin, end = section_bounds(readme)
    return readme[begin:end]


def readme_with_section(readme, text):
    begin, end = section_bounds(readme)
    return readme[:begin] + text + readme[end:]


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--figures", required=True, help="the run's figures; the section is written here")
    options.add_argument("--machine", help="the machine the run was made on")
    options.add_argument("--from-results", metavar="FILE",
                         help="make the section again from a last-results.json instead of a run's figures")
    options.add_argument("--publish", action="store_true")
    args = options.parse_args()
    try:
        if args.from_results:
            with open(args.from_results, encoding="utf-8") as file:
                results = json.load(file)
            scan, reader, race = results["scan_bench"], results["json_bench"], results["race"]
            day, machine = results["date"], results["machine"]
        else:
            if not args.machine:
                options.error("--machine is needed with a run's figures")
            with open(os.path.join(args.figures, "scan_bench.json"), encoding="utf-8") as file:
                scan = json.load(file)
            reader = read_key_values(os.path.join(args.figures, "json_bench.txt"))
            with open(os.path.join(args.figures, "race.json"), encoding="utf-8") as file:
                race = json.load(file)
            day, machine = datetime.date.today().isoformat(), args.machine
        with open(os.path.join(HERE, "multi-race-results.json"), encoding="utf-8") as file:
            multi = json.load(file)
    except (OSError, ValueError, KeyError) as error:
        print(f"write_figures.py: {error}", file=sys.stderr)
        return 2
    text = section(scan, reader, race, multi, machine, day)
    results = {"date": day, "machine": machine, "scan_bench": scan, "json_bench": reader, "race": race}
    os.makedirs(args.figures, exist_ok=True)
    section_path = os.path.join(args.figures, "README-section.md")
    results_path = os.path.join(args.figures, "last-results.json")
    with open(section_path, "w", encoding="utf-8") as file:
        file.write(text)
    with open(results_path, "w", encoding="utf-8") as file:
        json.dump(results, file, indent=2)
        file.write("\n")
    print(text)
    if args.publish:
        with open(README, encoding="utf-8") as file:
            readme = file.read()
        try:
            readme = readme_with_section(readme, text)
        except ValueError as error:
            print(f"write_figures.py: {error}", file=sys.stderr)
            return 2
        shutil.copyfile(section_path, os.path.join(HERE, "README-section.md"))
        shutil.copyfile(results_path, os.path.join(HERE, "last-results.json"))
        with open(README, "w", encoding="utf-8") as file:
            file.write(readme)
    return 0


if __name__ == "__main__":
    sys.exit(main())
