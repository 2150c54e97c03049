#!/usr/bin/env python3
"""The end-to-end race: `vetro scan` and `vetro fix` against the same job done by
reference_scan.py (a short Python 3 script, run under the system's interpreter), by jq
(the scan) and by the native floor (a 64-bit Linux program with simdjson, scan and fix);
vetro's fix of a million items all dangling and the commands after it; and vetro's
report of many records (`scan --json`, every item dangling), its time and its memory per
record.

    race.py --wrapper WINE_RUN --vetro VETRO_EXE --floor NATIVE_FLOOR --work DIR
            --output FILE.json [--quick]

Files of 10^4, 10^5 and 10^6 items with 1 % dangling and of 10^6 with 10 % are made by
examples/make_large_repository.py. Every process is timed from its start to its reaping.
In each round every competitor runs once, in an order turned by one place from round to
round, with `vetro --version` among them (Wine's start-up, reported beside vetro's
figures); each fix runs on a fresh copy of the file, flushed to disk before the clock
starts. A figure is the median of the rounds with the lowest and highest; a ratio is
vetro's time over the competitor's in the same round, the median of the rounds' ratios.
Peak memory is the process tree's resident high-water mark (wait4: the highest of the
process and the descendants it reaped); the kernel counts in it what this process held
when it started the child (about 15 MiB), so this process reads every large file a line
at a time and keeps its lists small. Every competitor must find exactly the items vetro
finds, every round, and leave exactly the repository vetro leaves (the floor byte for
byte): otherwise the race stops with exit status 2. The memory a report takes per record
is the resident set's highest point after the line vetro's test point "scan" writes on its
standard error (VETRO_TEST_POINT=tell:scan; the scan has begun: the file's text is gone,
the repository is loaded) less the resident set at that line, over the records found.
Exit status 1 when a target is missed, 2 when the race could not be run or a competitor
disagreed with vetro."""
import argparse
import array
import filecmp
import importlib.util
import json
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "examples", "make_large_repository.py")
REFERENCE = os.path.join(HERE, "reference_scan.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's own, not the first python3 on PATH

# The scan in jq: the IDs of the objects as the keys of one object, then the items whose
# object is not among them, in the script's words.
JQ_SCAN = r"""(reduce .objects[] as $o ({}; .[$o.id] = true)) as $known
| .systemDimension.items
| range(0; length) as $i
| .[$i]
| select($known[.object] | not)
| "Schema.SystemDimension's item \($i + 1) (\(.name)) refers to an invalid Attribute."
"""

# Targets: vetro's time over the script's, medians of the rounds' ratios, by (items, share).
SCRIPT_TARGETS = {(100000, "1%"): {"scan": 1.5, "fix": 1.5},
                  (1000000, "1%"): {"scan": 1.0, "fix": 1.0},
                  (1000000, "10%"): {"scan": 1.2, "fix": 1.5}}
# At 10^6 items, 1 %: no higher than before the load was made cheaper (387 and 395 MiB,
# measured to the MiB: what rounds to them is no higher).
MAX_PEAK_MIB = {"vetro_scan": 387.5, "vetro_fix": 395.5}
MAX_FIX_MEMORY_OVER_SCAN = 1.20  # peak of vetro fix over that of vetro scan, 10^6 items
MAX_BYTES_PER_RECORD = 800       # a report's memory per record, 1 % and 100 % dangling
MAX_FIX_GROWTH = 1.20            # cost per fix at 10^4 fixes (10^6 items) over 10^3 (10^5 items)
MAX_ALL_DANGLING_FIX_SECONDS = 60  # vetro fix of 10^6 items, every one dangling
MAX_US_PER_FOUND_RECORD = 5.0     # vetro scan at 10^6 items, 10 % dangling less 1 %, per record more

FOUND = re.compile(rb"SystemDimension's item (\d+) \(")


class RaceFailure(Exception):
    """A competitor that disagrees with vetro, or a run that could not be made."""


class Outcome:
    def __init__(self, seconds, status, peak_kib, timed_out=False):
        self.seconds, self.status, self.peak_kib, self.timed_out = seconds, status, peak_kib, timed_out


def run(command, timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    """Runs a command to its end (or kills its process group after timeout seconds); timed
    from just before its start to its reaping."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                               start_new_session=True)
    killed = threading.Event()

    def kill():
        killed.set()
        os.killpg(process.pid, signal.SIGKILL)

    timer = threading.Timer(timeout, kill)
    timer.start()
    _, wait_status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    timer.cancel()
    process.returncode = os.waitstatus_to_exitcode(wait_status)
    return Outcome(seconds, process.returncode, usage.ru_maxrss, killed.is_set())


def run_to_file(command, timeout, path, errors_path=None):
    with open(path, "wb") as out:
        if errors_path is None:
            return run(command, timeout, stdout=out)
        with open(errors_path, "wb") as errors:
            return run(command, timeout, stdout=out, stderr=errors)


def last_line(path):
    with open(path, "rb") as file:
        file.seek(max(0, os.path.getsize(path) - 4096))
        lines = file.read().decode("utf-8", "replace").strip().splitlines()
    return lines[-1] if lines else ""


def positions_in(path):
    """The item positions a competitor's output names, in its order (read a line at a time,
    held as 32-bit numbers: see peak memory above)."""
    positions = array.array("i")
    with open(path, "rb") as file:
        for line in file:
            match = FOUND.search(line)
            if match:
                positions.append(int(match.group(1)))
    return positions


def named_in(path):
    """How many item positions a competitor's output names."""
    with open(path, "rb") as file:
        return sum(1 for line in file if FOUND.search(line))
def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_watched(command, timeout, stdout_path):
    """Runs vetro with its standard error read through a pipe and its resident set sampled
    every 5 ms: gives the outcome, the resident set at the first line on standard error (the
    test point's, as the scan begins: off a terminal vetro writes nothing else there before)
    and the highest sampled after it."""
    start = time.perf_counter()
    with open(stdout_path, "wb") as out:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                   start_new_session=True, env=dict(os.environ, VETRO_TEST_POINT="tell:scan"))
    marker = {"at": None, "highest": None}
    first_line = threading.Event()
    done = threading.Event()

    def read_errors():
        while True:
            chunk = process.stderr.read1(1 << 16)  # what has come: the mark is one short line
            if not chunk:
                break
            if not first_line.is_set() and b"\n" in chunk:
                marker["at"] = resident_kib(process.pid)
                first_line.set()

    def sample():
        while not done.wait(0.005):
            if first_line.is_set():
                now = resident_kib(process.pid)
                if now is not None and (marker["highest"] is None or now > marker["highest"]):
                    marker["highest"] = now

    threads = [threading.Thread(target=read_errors), threading.Thread(target=sample)]
    for thread in threads:
        thread.start()
    killed = threading.Event()
    timer = threading.Timer(timeout, lambda: (killed.set(), os.killpg(process.pid, signal.SIGKILL)))
    timer.start()
    _, wait_status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    timer.cancel()
    done.set()
    for thread in threads:
        thread.join()
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(wait_status)
    outcome = Outcome(seconds, process.returncode, usage.ru_maxrss, killed.is_set())
    at, highest = marker["at"], marker["highest"]
    if at is not None:
        highest = at if highest is None else max(highest, at)
    return outcome, at, highest


def predicted_seconds(measured, items):
    """The time the sizes measured predict for `items` records: growing as it grew between
    the last two (at least linearly), or linearly from one."""
    if not measured:
        return None
    last_items, last_seconds = measured[-1]
    exponent = 1.0
    if len(measured) >= 2:
        before_items, before_seconds = measured[-2]
        if before_seconds > 0 and last_items > before_items:
            exponent = max(1.0, math.log(last_seconds / before_seconds) / math.log(last_items / before_items))
    return last_seconds * (items / last_items) ** exponent


def spread(values):
    return {"median": statistics.median(values), "low": min(values), "high": max(values), "rounds": len(values)}


def generate(items, share, path):
    if os.path.exists(path):
        return
    subprocess.run([SYSTEM_PYTHON, GENERATOR, "--items", str(items), "--dangling", share, "--output", path,
                    "--id-prefix", "A", "--name-prefix", "Item ", "--digits", "7"], check=True)


def load_generator():
    found = importlib.util.spec_from_file_location("make_large_repository", GENERATOR)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def expected_positions(items, share):
    """The positions of the dangling items the generator puts in a file."""
    dangles = load_generator().dangles
    fraction = Fraction(share[:-1]) / 100
    return array.array("i", (n for n in range(1, items + 1) if dangles(n, fraction)))


# Files are read in a process of their own: a child's peak resident set as the kernel
# reports it starts from its parent's at the fork, so this process stays small.
COUNT_ITEMS = """import json, sys
print(len(json.load(open(sys.argv[1], encoding="utf-8"))["systemDimension"]["items"]))"""
COUNT_RECORDS = """import json, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
print(sum(len(test.get("records", [])) for test in document.get("tests", [])))"""


def counted(program, path):
    done = subprocess.run([sys.executable, "-c", program, path], capture_output=True, text=True)
    try:
        return int(done.stdout.strip())
    except ValueError:
        return None


# What a repository file holds, whatever its layout: the number of items and a digest of
# the whole repository with its members in one order.
REPOSITORY_DIGEST = """import hashlib, json, sys
for path in sys.argv[1:]:
    document = json.load(open(path, encoding="utf-8"))
    text = json.dumps(document, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
    print(len(document["systemDimension"]["items"]), hashlib.sha256(text.encode("utf-8")).hexdigest())"""


def repositories_in(paths):
    """(items, digest) of each file."""
    done = subprocess.run([sys.executable, "-c", REPOSITORY_DIGEST, *paths], capture_output=True, text=True)
    if done.returncode != 0:
        raise RaceFailure(f"could not read back {', '.join(paths)}: {done.stderr.strip()}")
    return [(int(count), digest) for count, digest in (line.split() for line in done.stdout.splitlines())]


def same_bytes(first, second):
    return filecmp.cmp(first, second, shallow=False)


def fresh_copy(source, copy):
    """A copy of the file, flushed to disk, with nothing an earlier fix left beside it."""
    for leftover in (copy, copy + ".journal", copy + ".new"):
        if os.path.exists(leftover):
            os.unlink(leftover)
    shutil.copyfile(source, copy)
    with open(copy, "rb+") as file:
        os.fsync(file.fileno())
    folder = os.open(os.path.dirname(os.path.abspath(copy)), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def version_of(command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=60)
        return (done.stdout.strip() or done.stderr.strip()).splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return None


def items_in(path):
    return counted(COUNT_ITEMS, path)


def records_in(path):
    return counted(COUNT_RECORDS, path)


def share_text(share):
    return share.replace("%", " %")


def main():
    options = argparse.ArgumentParser(description="vetro against a Python 3 script, jq and a native floor, end to end")
    options.add_argument("--wrapper", required=True)
    options.add_argument("--vetro", required=True)
    options.add_argument("--floor", required=True, help="the native floor program (bench/native_floor)")
    options.add_argument("--jq", default="/usr/bin/jq")
    options.add_argument("--python", default=SYSTEM_PYTHON, help="the interpreter the script runs under")
    options.add_argument("--work", required=True)
    options.add_argument("--output", required=True)
    options.add_argument("--quick", action="store_true")
    options.add_argument("--fix-timeout", type=float, default=300)
    options.add_argument("--report-budget", type=float, default=300,
                         help="seconds a report run may take; longer ones predicted are not run")
    options.add_argument("--all-dangling-budget", type=float, default=900,
                         help="seconds the fix of 10^6 items all dangling and its undo may each take")
    args = options.parse_args()
    race_start = time.perf_counter()
    os.makedirs(args.work, exist_ok=True)
    for program in (args.python, args.jq, args.floor):
        if not os.access(program, os.X_OK):
            raise RaceFailure(f"{program} is not there to be run")

    races = [(10000, "1%")] if args.quick else [(10000, "1%"), (100000, "1%"), (1000000, "1%"), (1000000, "10%")]
    rounds = {(10000, "1%"): 3 if args.quick else 9, (100000, "1%"): 5, (1000000, "1%"): 5, (1000000, "10%"): 5}
    json_sizes = [10000] if args.quick else [10000, 100000, 1000000]
    json_rounds = {10000: 2 if args.quick else 5, 100000: 3, 1000000: 2}
    largest = max(items for items, _ in races)

    def vetro(*arguments):
        return [args.wrapper, args.vetro, *arguments]

    def file_for(items, share):
        return os.path.join(args.work, f"items-{items}-{share.rstrip('%')}pct.json")

    interpreter = version_of([args.python, "--version"])
    figures = {"script_interpreter": f"{args.python} ({interpreter})", "jq": version_of([args.jq, "--version"]),
               "native_floor": "64-bit Linux, " + (version_of(["g++", "--version"]) or "g++") + ", simdjson",
               "race": [], "all_dangling_fix": None, "json_report": [], "report_memory": [],
               "targets": [], "missed": [], "failures": []}
    print(f"the script runs under {figures['script_interpreter']}; jq: {figures['jq']}", flush=True)

    for items, share in races + [(size, "100%") for size in json_sizes]:
        if not os.path.exists(file_for(items, share)):
            print(f"making the file of {items} items, {share_text(share)} dangling ...", flush=True)
            generate(items, share, file_for(items, share))

    def failed(what, outcome):
        text = f"{what}: " + ("over the time limit" if outcome.timed_out else f"exit status {outcome.status}")
        figures["failures"].append(text)
        print("  " + text, flush=True)

    # Warm-up: the Wine server and its services up, the files in the page cache.
    smallest = file_for(*races[0])
    run(vetro("scan", smallest), 120)
    run([args.python, REFERENCE, "scan", smallest], 120)

    for items, share in races:
        source = file_for(items, share)
        expected = expected_positions(items, share)
        dangling = len(expected)
        label = f"{items} items, {share_text(share)} dangling"
        print(f"racing at {label} ({dangling} items), {rounds[(items, share)]} rounds ...", flush=True)
        out = {name: os.path.join(args.work, f"out-{name}.txt") for name in
               ("startup", "vetro_scan", "script_scan", "jq_scan", "floor_scan", "vetro_fix", "script_fix", "floor_fix")}
        copies = {name: os.path.join(args.work, f"fix-{name}.json") for name in ("vetro_fix", "script_fix", "floor_fix")}
        commands = {
            "startup": vetro("--version"),
            "vetro_scan": vetro("scan", source),
            "script_scan": [args.python, REFERENCE, "scan", source],
            "jq_scan": [args.jq, "-r", JQ_SCAN, source],
            "floor_scan": [args.floor, "scan", source],
            "vetro_fix": vetro("fix", copies["vetro_fix"]),
            "script_fix": [args.python, REFERENCE, "fix", copies["script_fix"]],
            "floor_fix": [args.floor, "fix", copies["floor_fix"]],
        }
        statuses = {"startup": 0, "vetro_scan": 1 if dangling else 0, "script_scan": 1 if dangling else 0,
                    "jq_scan": 0, "floor_scan": 1 if dangling else 0, "vetro_fix": 0, "script_fix": 0, "floor_fix": 0}
        order = list(commands)
        times = {name: [] for name in order}
        peaks = {name: [] for name in order}
        ratios = {"scan": [], "fix": [], "scan_over_jq": [], "scan_over_floor": [], "fix_over_floor": []}
        per_fix = []  # a round's vetro fix less its two scans (before and after), per fix
        given_up = set()  # one failure or time-out is enough at this size
        for round_number in range(rounds[(items, share)]):
            turn = round_number % len(order)
            seconds = {}
            for name in order[turn:] + order[:turn]:
                if name in given_up:
                    continue
                if name in copies:
                    fresh_copy(source, copies[name])
                outcome = run_to_file(commands[name], args.fix_timeout if name in copies else 600, out[name])
                if outcome.status != statuses[name]:
                    failed(f"{name.replace('_', ' ')} of {label}", outcome)
                    given_up.add(name)
                    continue
                seconds[name] = outcome.seconds
                times[name].append(outcome.seconds)
                peaks[name].append(outcome.peak_kib)
            # Every competitor finds the items vetro finds, and vetro those the file holds.
            found = {name: positions_in(out[name]) for name in ("vetro_scan", "script_scan", "jq_scan", "floor_scan")
                     if name in seconds}
            if "vetro_scan" in found and found["vetro_scan"] != expected:
                raise RaceFailure(f"vetro scan of {label} found {len(found['vetro_scan'])} items, not the {dangling} "
                                  f"dangling ones the file holds")
            for name, positions in found.items():
                if "vetro_scan" in found and positions != found["vetro_scan"]:
                    missing = sorted(set(found["vetro_scan"]) - set(positions))[:5]
                    extra = sorted(set(positions) - set(found["vetro_scan"]))[:5]
                    raise RaceFailure(f"{name} of {label} found {len(positions)} items where vetro found "
                                      f"{len(found['vetro_scan'])} (not found: {missing}, found besides: {extra})")
            # Every fix leaves the repository vetro's leaves; the floor's file is vetro's byte for byte.
            if round_number == 0 and "vetro_fix" in seconds:
                fixed = [name for name in ("vetro_fix", "script_fix", "floor_fix") if name in seconds]
                left = dict(zip(fixed, repositories_in([copies[name] for name in fixed])))
                if left["vetro_fix"][0] != items - dangling:
                    raise RaceFailure(f"vetro fix of {label} left {left['vetro_fix'][0]} items, not {items - dangling}")
                for name in fixed:
                    if left[name] != left["vetro_fix"]:
                        raise RaceFailure(f"{name} of {label} left another repository than vetro fix "
                                          f"({left[name][0]} items against {left['vetro_fix'][0]})")
                if "floor_fix" in seconds and not same_bytes(copies["floor_fix"], copies["vetro_fix"]):
                    raise RaceFailure(f"the native floor's fix of {label} wrote other bytes than vetro fix")
            for ratio, (mine, theirs) in {"scan": ("vetro_scan", "script_scan"), "fix": ("vetro_fix", "script_fix"),
                                          "scan_over_jq": ("vetro_scan", "jq_scan"),
                                          "scan_over_floor": ("vetro_scan", "floor_scan"),
                                          "fix_over_floor": ("vetro_fix", "floor_fix")}.items():
                if mine in seconds and theirs in seconds:
                    ratios[ratio].append(seconds[mine] / seconds[theirs])
            if "vetro_fix" in seconds and "vetro_scan" in seconds and dangling:
                per_fix.append((seconds["vetro_fix"] - 2 * seconds["vetro_scan"]) / dangling)
        for path in list(out.values()) + list(copies.values()):
            for leftover in (path, path + ".journal"):
                if os.path.exists(leftover):
                    os.unlink(leftover)
        entry = {"items": items, "share": share, "dangling": dangling, "file_bytes": os.path.getsize(source),
                 "rounds": rounds[(items, share)]}
        for name, values in times.items():
            if values:
                entry[name + "_s"] = spread(values)
        for name, values in ratios.items():
            if values:
                entry[name + "_ratio" if name in ("scan", "fix") else name] = spread(values)
        if per_fix:
            entry["vetro_ms_per_fix"] = spread([seconds * 1000 for seconds in per_fix])
        for name, values in peaks.items():
            if values and name != "startup":
                entry[name + "_peak_mib"] = statistics.median(values) / 1024
        figures["race"].append(entry)
        print("  " + json.dumps(entry), flush=True)

    if not args.quick:
        figures["all_dangling_fix"] = all_dangling_fix(args, vetro, file_for(1000000, "100%"), 1000000, figures)

    # The report of many records: every item dangling. A size whose run the sizes before it
    # predict to last longer than the budget is not run: the prediction is reported instead.
    measured = []  # (records, median seconds) of the sizes run
    for items in json_sizes:
        source = file_for(items, "100%")
        entry = {"records": items, "file_bytes": os.path.getsize(source)}
        predicted = predicted_seconds(measured, items)
        if predicted is not None and predicted > args.report_budget:
            entry.update(completed=None, predicted_seconds=predicted)
            figures["json_report"].append(entry)
            print(f"scan --json of {items} dangling items: not run, the sizes before predict {predicted:.0f} s", flush=True)
            continue
        print(f"scan --json of {items} dangling items, {json_rounds[items]} rounds ...", flush=True)
        seconds, per_record = [], []
        completed = True
        timeout = max(120, 3 * predicted) if predicted is not None else args.report_budget
        for _ in range(json_rounds[items]):
            out = os.path.join(args.work, "report.json")
            outcome, at, highest = run_watched(vetro("scan", "--json", source), timeout, out)
            records = records_in(out) if outcome.status == 1 else None
            os.unlink(out)
            if records != items:
                failed(f"vetro scan --json of {items} dangling items (records: {records})", outcome)
                completed = False
                break
            seconds.append(outcome.seconds)
            if at is not None and highest is not None:
                per_record.append((highest - at) * 1024 / items)
        entry["completed"] = completed
        if seconds:
            entry["seconds"] = spread(seconds)
            entry["us_per_record"] = spread([s * 1e6 / items for s in seconds])
            measured.append((items, statistics.median(seconds)))
        if per_record:
            entry["bytes_per_record"] = spread(per_record)
        figures["json_report"].append(entry)
        print("  " + json.dumps(entry), flush=True)

    # The memory a report takes per record, in the table and as JSON, at 1 % and 100 %; the
    # JSON report of every item dangling is the one measured above.
    for share in ("1%", "100%"):
        for form in (["scan"], ["scan", "--json"]):
            records = len(expected_positions(largest, share))
            entry = {"items": largest, "dangling": share, "command": " ".join(form), "records": records}
            if share == "100%" and "--json" in form:
                report = next((row for row in figures["json_report"] if row["records"] == largest), None)
                if report and "bytes_per_record" in report:
                    entry.update(completed=True, bytes_per_record=report["bytes_per_record"]["median"], from_report=True)
                else:
                    entry.update(completed=None, not_run="the report of this size was not run to its end")
                figures["report_memory"].append(entry)
                print("  " + json.dumps(entry), flush=True)
                continue
            out = os.path.join(args.work, "report.out")
            outcome, at, highest = run_watched(vetro(*form, *[file_for(largest, share)]), args.report_budget, out)
            os.unlink(out)
            entry.update(completed=outcome.status == 1, peak_mib=outcome.peak_kib / 1024)
            if outcome.status != 1:
                failed(f"vetro {' '.join(form)} of {largest} items, {share} dangling", outcome)
            elif at is not None and highest is not None:
                entry["repository_mib"] = at / 1024
                entry["bytes_per_record"] = (highest - at) * 1024 / records
            # else: over before its resident set could be sampled (small sizes only)
            figures["report_memory"].append(entry)
            print("  " + json.dumps(entry), flush=True)

    figures["race_seconds"] = time.perf_counter() - race_start
    judge(figures, largest)
    with open(args.output, "w", encoding="utf-8") as file:
        json.dump(figures, file, indent=2)
    print_table(figures)
    for missed in figures["missed"]:
        print("  missed: " + missed)
    for failure in figures["failures"]:
        print("  failed: " + failure)
    print(f"the race took {figures['race_seconds'] / 60:.1f} minutes")
    return 1 if figures["missed"] or figures["failures"] else 0




def all_dangling_fix(args, vetro, source, items, figures):
    """vetro fix of a million items all dangling, on a fresh copy, and every command after it
    on that file: a scan (nothing left to find), an undo (every item back, the file byte for
    byte what it was) and a scan of the file undone (every item found again)."""
    copy = os.path.join(args.work, "all-dangling.json")
    report = os.path.join(args.work, "all-dangling.out")
    errors = os.path.join(args.work, "all-dangling.err")
    budget = args.all_dangling_budget
    print(f"vetro fix of {items} items all dangling (at most {budget:.0f} s) and the commands after it ...", flush=True)
    fresh_copy(source, copy)
    entry = {"items": items, "later": []}
    outcome = run_to_file(vetro("fix", copy), budget, report, errors)
    entry.update(seconds=outcome.seconds, completed=outcome.status == 0, peak_mib=outcome.peak_kib / 1024,
                 timed_out=outcome.timed_out, status=outcome.status)
    if outcome.status != 0:
        failed_text = f"vetro fix of {items} items all dangling: " + (
            f"over {budget:.0f} s" if outcome.timed_out else f"exit status {outcome.status} ({last_line(errors)})")
        figures["failures"].append(failed_text)
        print("  " + failed_text, flush=True)
    else:
        [left] = repositories_in([copy])
        entry["items_left"] = left[0]
        if left[0] != 0:
            figures["failures"].append(f"vetro fix of {items} items all dangling left {left[0]} items")
    # (command, exit statuses wanted, items the file holds after it, positions the output names);
    # an undo scans again, and finds every item put back.
    later = [("scan", {0}, 0, 0), ("undo", {0, 1}, items, items), ("scan", {1}, items, items)]
    if outcome.status != 0:
        later = [("scan", {0, 1}, None, None)]  # an interrupted fix: the file must still be read (or recovered)
    while later:
        command, status, held, named = later.pop(0)
        done = run_to_file(vetro(command, copy), budget, report, errors)
        step = {"command": command, "seconds": done.seconds, "status": done.status, "peak_mib": done.peak_kib / 1024}
        problems = []
        if done.status not in status:
            problems.append(f"exit status {done.status}, not {' or '.join(map(str, sorted(status)))}" +
                            (" (over the time limit)" if done.timed_out else f" ({last_line(errors)})"))
        if named is not None and not problems:
            found = named_in(report)
            if found != named:
                problems.append(f"it named {found} dangling items, not {named}")
        if held is not None and not problems:
            [now] = repositories_in([copy])
            if now[0] != held:
                problems.append(f"the file holds {now[0]} items after it, not {held}")
            elif held == items and not same_bytes(copy, source):
                problems.append("the file undone is not byte for byte what it was before the fix")
        step["works"] = not problems
        step["problems"] = problems
        entry["later"].append(step)
        text = f"  vetro {command} after it: {done.seconds:.2f} s, exit status {done.status}"
        print(text + ("" if not problems else " - FAILED: " + "; ".join(problems)), flush=True)
        if problems:
            figures["failures"].append(f"vetro {command} after the fix of {items} items all dangling: " + "; ".join(problems))
            if later:  # what is left to check: that the file can still be read
                later = [("scan", {0, 1}, None, None)]
    for leftover in (copy, copy + ".journal", copy + ".new", report, errors):
        if os.path.exists(leftover):
            os.unlink(leftover)
    print("  " + json.dumps(entry), flush=True)
    return entry


def judge(figures, largest):
    """Each target as met or missed, and by how much."""
    targets, missed = figures["targets"], figures["missed"]

    def target(what, value, limit, at_most=True, unit="", note=""):
        met = value <= limit if at_most else value >= limit
        text = f"{what}: {value:.2f}{unit} (target {'<=' if at_most else '>='} {limit}{unit})"
        if not met:
            by = abs(value / limit - 1) * 100
            text += f", missed by {by:.0f} %" if by >= 10 else f", missed by {by:.1f} %"
        text += note
        if not met:
            missed.append(text)
        targets.append({"what": what, "value": value, "target": limit, "at_most": at_most, "met": met, "text": text})

    for entry in figures["race"]:
        key = (entry["items"], entry["share"])
        label = f"{entry['items']} items, {share_text(entry['share'])} dangling"
        for command, limit in SCRIPT_TARGETS.get(key, {}).items():
            ratio = entry.get(command + "_ratio")
            if ratio is None:
                missed.append(f"vetro {command} over the script at {label}: not measured (a run failed or ran over its time)")
            else:
                note = ""
                if all(key in entry for key in ("startup_s", f"vetro_{command}_s", f"script_{command}_s")):
                    startup, mine, theirs = (entry[key]["median"] for key in
                                             ("startup_s", f"vetro_{command}_s", f"script_{command}_s"))
                    note = f"; vetro {mine:.3f} s, of which Wine's start-up {startup:.3f} s, the script {theirs:.3f} s"
                    if mine > theirs:
                        note += f": the start-up is {startup / (mine - theirs) * 100:.0f} % of the gap"
                target(f"vetro {command} over the script at {label}", ratio["median"], limit, note=note)
        if key == (largest, "1%"):
            for name, limit in MAX_PEAK_MIB.items():
                if name + "_peak_mib" in entry:
                    target(f"peak memory of {name.replace('_', ' ')} at {label}", entry[name + "_peak_mib"], limit, unit=" MiB")
            if "vetro_fix_peak_mib" in entry and "vetro_scan_peak_mib" in entry:
                target(f"peak memory of vetro fix over vetro scan at {label}",
                       entry["vetro_fix_peak_mib"] / entry["vetro_scan_peak_mib"], MAX_FIX_MEMORY_OVER_SCAN)
    # What a found record costs the scan: the 10 % file's scan less the 1 % file's, over the
    # records it finds more. The 10 % file lists fewer objects, so its read is the cheaper:
    # the figure leans low by that much.
    scans = {entry["share"]: entry for entry in figures["race"]
             if entry["items"] == largest and "vetro_scan_s" in entry}
    if "1%" in scans and "10%" in scans:
        few, many = scans["1%"], scans["10%"]
        cost = (many["vetro_scan_s"]["median"] - few["vetro_scan_s"]["median"]) / (many["dangling"] - few["dangling"])
        figures["us_per_found_record"] = cost * 1e6
        target(f"a found record's cost to vetro scan at {largest} items (10 % dangling less 1 %, per record more)",
               cost * 1e6, MAX_US_PER_FOUND_RECORD, unit=" us",
               note=f"; the 10 % file is {(1 - many['file_bytes'] / few['file_bytes']) * 100:.0f} % smaller")
    per_fix = {entry["items"]: entry["vetro_ms_per_fix"]["median"] for entry in figures["race"]
               if "vetro_ms_per_fix" in entry and entry["share"] == "1%"}
    if 100000 in per_fix and 1000000 in per_fix and per_fix[100000] > 0:
        growth = per_fix[1000000] / per_fix[100000]
        figures["fix_growth"] = growth
        target("a fix's cost among 10^4 fixes over one among 10^3", growth, MAX_FIX_GROWTH)
    everything = figures.get("all_dangling_fix")
    if everything:
        if everything["completed"]:
            target(f"vetro fix of {everything['items']} items all dangling", everything["seconds"],
                   MAX_ALL_DANGLING_FIX_SECONDS, unit=" s")
        else:
            missed.append(f"vetro fix of {everything['items']} items all dangling did not complete "
                          f"({everything['seconds']:.0f} s, target <= {MAX_ALL_DANGLING_FIX_SECONDS} s)")
        works = all(step["works"] for step in everything["later"])
        targets.append({"what": "every later command on that file works", "met": works,
                        "text": "every later command on the file fixed of all its items works: " +
                                ", ".join(f"{step['command']} {'works' if step['works'] else 'FAILS'}"
                                          for step in everything["later"])})
        if not works:
            missed.append(targets[-1]["text"])
    for entry in figures["report_memory"]:
        if "bytes_per_record" in entry:
            target(f"vetro {entry['command']} at {entry['dangling']} dangling, memory a record", entry["bytes_per_record"],
                   MAX_BYTES_PER_RECORD, unit=" bytes")
    for entry in figures["json_report"]:
        if entry.get("predicted_seconds"):
            missed.append(f"vetro scan --json of {entry['records']} dangling items was not run: the sizes before "
                          f"predict {entry['predicted_seconds']:.0f} s")
        elif not entry.get("completed"):
            missed.append(f"vetro scan --json of {entry['records']} dangling items did not complete")
    reports = {entry["records"]: entry for entry in figures["json_report"] if "us_per_record" in entry}
    if 10000 in reports and 1000000 in reports:
        growth = reports[1000000]["us_per_record"]["median"] / reports[10000]["us_per_record"]["median"]
        figures["json_growth"] = growth  # shown, not judged: linear is about 1


def figure(spread_of, digits=2, unit=""):
    return f"{spread_of['median']:.{digits}f}{unit} ({spread_of['low']:.{digits}f}-{spread_of['high']:.{digits}f})"


def print_table(figures):
    print()
    print(f"The script under {figures['script_interpreter']}; {figures['jq']}; the native floor: {figures['native_floor']}.")
    print("| items, dangling | Wine start-up | vetro scan | vetro fix | scan / script | fix / script | scan / jq | "
          "scan / native floor | fix / native floor | script scan / fix | jq scan | floor scan / fix |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in figures["race"]:
        def get(key, digits=2, unit=""):
            return figure(row[key], digits, unit) if key in row else "-"
        print(f"| {row['items']:,}, {share_text(row['share'])} | {get('startup_s', 3, ' s')} | {get('vetro_scan_s', 3, ' s')} | "
              f"{get('vetro_fix_s', 3, ' s')} | {get('scan_ratio')} | {get('fix_ratio')} | {get('scan_over_jq')} | "
              f"{get('scan_over_floor')} | {get('fix_over_floor')} | {get('script_scan_s', 3, ' s')} / "
              f"{get('script_fix_s', 3, ' s')} | {get('jq_scan_s', 3, ' s')} | {get('floor_scan_s', 3, ' s')} / "
              f"{get('floor_fix_s', 3, ' s')} |")
    print()
    print("| items, dangling | peak MiB: vetro scan | vetro fix | script scan | script fix | jq scan | floor scan | floor fix |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for row in figures["race"]:
        peaks = [f"{row[name + '_peak_mib']:.0f}" if name + "_peak_mib" in row else "-" for name in
                 ("vetro_scan", "vetro_fix", "script_scan", "script_fix", "jq_scan", "floor_scan", "floor_fix")]
        print(f"| {row['items']:,}, {share_text(row['share'])} | " + " | ".join(peaks) + " |")
    everything = figures.get("all_dangling_fix")
    if everything:
        print()
        print(f"vetro fix of {everything['items']:,} items all dangling: {everything['seconds']:.1f} s, exit status "
              f"{everything['status']}, peak {everything['peak_mib']:.0f} MiB; after it: " +
              ", ".join(f"{step['command']} {step['seconds']:.1f} s (" +
                        ("works" if step["works"] else "FAILS: " + "; ".join(step["problems"])) + ")"
                        for step in everything["later"]))
    print()
    for entry in figures["targets"]:
        print(("  met:    " if entry["met"] else "  MISSED: ") + entry["text"])


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RaceFailure as error:
        print(f"race.py: FAILED: {error}", file=sys.stderr, flush=True)
        sys.exit(2)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"race.py: {error}", file=sys.stderr)
        sys.exit(2)
