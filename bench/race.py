#!/usr/bin/env python3
"""The end-to-end race: `vetro scan` and `vetro fix` against reference_scan.py, the same job
as a short Python 3 script, on generated repository files; and vetro's report of many
records (`scan --json`, every item dangling), its time and its memory per record.

    race.py --wrapper WINE_RUN --vetro VETRO_EXE --work DIR --output FILE.json [--quick]

Every pair is measured in one round, the two in alternating order from round to round, each
fix on a fresh copy of the file; reported are medians of the rounds and of the rounds' own
ratios, with their lowest and highest. Peak memory is the process's high-water resident set
(wait4). The memory a report takes per record is the resident set's highest point after the
first problem line on vetro's standard error (the scan has begun: the file's text is gone,
the repository is loaded) less the resident set at that line, over the records found.
Exit status 1 when a target is missed, 2 when the race could not be run."""
import argparse
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "examples", "make_large_repository.py")
REFERENCE = os.path.join(HERE, "reference_scan.py")

# Targets.
MAX_FIX_OVER_SCRIPT = 2.0        # vetro fix over the script's fix, every size
MAX_SCAN_OVER_SCRIPT = 1.0       # vetro scan over the script's scan, at 10^5 and 10^6 items
MAX_FIX_MEMORY_OVER_SCAN = 1.20  # peak of vetro fix over that of vetro scan, 10^6 items
MAX_BYTES_PER_RECORD = 800       # a report's memory per record, 1 % and 100 % dangling
MAX_FIX_GROWTH = 1.20            # cost per fix at 10^4 fixes (10^6 items) over 10^3 (10^5 items)


class Outcome:
    def __init__(self, seconds, status, peak_kib, timed_out=False):
        self.seconds, self.status, self.peak_kib, self.timed_out = seconds, status, peak_kib, timed_out


def run(command, timeout, stdout=subprocess.DEVNULL):
    """Runs a command to its end (or kills its process group after timeout seconds)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL,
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
    every 5 ms: gives the outcome, the resident set at the first line on standard error and
    the highest sampled after it."""
    start = time.perf_counter()
    with open(stdout_path, "wb") as out:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                   start_new_session=True)
    marker = {"at": None, "highest": None}
    first_line = threading.Event()
    done = threading.Event()

    def read_errors():
        while True:
            chunk = process.stderr.read(1 << 16)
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
    subprocess.run([sys.executable, GENERATOR, "--items", str(items), "--dangling", share, "--output", path,
                    "--id-prefix", "A", "--name-prefix", "Item ", "--digits", "7"], check=True)


def dangling_count(items, share):
    return items // 100 + (1 if items % 100 >= 37 else 0) if share == "1%" else items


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


def items_in(path):
    return counted(COUNT_ITEMS, path)


def records_in(path):
    return counted(COUNT_RECORDS, path)


def main():
    options = argparse.ArgumentParser(description="vetro against a Python 3 script, end to end")
    options.add_argument("--wrapper", required=True)
    options.add_argument("--vetro", required=True)
    options.add_argument("--work", required=True)
    options.add_argument("--output", required=True)
    options.add_argument("--quick", action="store_true")
    options.add_argument("--fix-timeout", type=float, default=300)
    options.add_argument("--report-budget", type=float, default=300,
                         help="seconds a report run may take; longer ones predicted are not run")
    args = options.parse_args()
    os.makedirs(args.work, exist_ok=True)

    sizes = [10000] if args.quick else [10000, 100000, 1000000]
    rounds = {10000: 3 if args.quick else 9, 100000: 5, 1000000: 3}
    json_sizes = [10000] if args.quick else [10000, 100000, 1000000]
    json_rounds = {10000: 2 if args.quick else 5, 100000: 3, 1000000: 2}

    def vetro(*arguments):
        return [args.wrapper, args.vetro, *arguments]

    def script(*arguments):
        return [sys.executable, REFERENCE, *arguments]

    def file_for(items, share):
        return os.path.join(args.work, f"items-{items}-{share.rstrip('%')}pct.json")

    for items in sorted(set(sizes) | set(json_sizes)):
        print(f"making the files of {items} items ...", flush=True)
        generate(items, "1%", file_for(items, "1%"))
        generate(items, "100%", file_for(items, "100%"))

    figures = {"race": [], "json_report": [], "report_memory": [], "missed": [], "failures": []}

    def failed(what, outcome):
        text = f"{what}: " + ("over the time limit" if outcome.timed_out else f"exit status {outcome.status}")
        figures["failures"].append(text)
        print("  " + text, flush=True)

    # Warm-up: the Wine server and its services up, the files in the page cache.
    smallest = file_for(sizes[0], "1%")
    run(vetro("scan", smallest), 120)
    run(script("scan", smallest), 120)

    for items in sizes:
        source = file_for(items, "1%")
        dangling = dangling_count(items, "1%")
        copy = os.path.join(args.work, "fix-copy.json")
        print(f"racing at {items} items ({dangling} dangling), {rounds[items]} rounds ...", flush=True)
        times = {"vetro_scan": [], "script_scan": [], "vetro_fix": [], "script_fix": []}
        ratios = {"scan": [], "fix": []}
        per_fix = []  # a round's vetro fix less its two scans (before and after), per fix
        peaks = {"vetro_scan": [], "vetro_fix": []}
        fix_possible = True
        for round_number in range(rounds[items]):
            forward = round_number % 2 == 0

            def scan_vetro():
                outcome = run(vetro("scan", source), 600)
                if outcome.status != 1:
                    failed(f"vetro scan of {items} items", outcome)
                    return None
                peaks["vetro_scan"].append(outcome.peak_kib)
                return outcome.seconds

            def scan_script():
                outcome = run(script("scan", source), 600)
                return outcome.seconds if outcome.status == 1 else failed(f"the script's scan of {items} items", outcome)

            def fix_with(command, name, expected_peaks):
                shutil.copyfile(source, copy)
                for leftover in (copy + ".journal",):
                    if os.path.exists(leftover):
                        os.unlink(leftover)
                outcome = run(command, args.fix_timeout)
                if outcome.status != 0:
                    failed(f"{name} of {items} items", outcome)
                    return None
                if round_number == 0 and items_in(copy) != items - dangling:
                    figures["failures"].append(f"{name} of {items} items left the wrong number of items")
                    return None
                if expected_peaks is not None:
                    expected_peaks.append(outcome.peak_kib)
                return outcome.seconds

            def fix_vetro():
                return fix_with(vetro("fix", copy), "vetro fix", peaks["vetro_fix"])

            def fix_script():
                return fix_with(script("fix", copy), "the script's fix", None)

            pair = (scan_vetro, scan_script) if forward else (scan_script, scan_vetro)
            first, second = pair[0](), pair[1]()
            vetro_scan, script_scan = (first, second) if forward else (second, first)
            if vetro_scan and script_scan:
                times["vetro_scan"].append(vetro_scan)
                times["script_scan"].append(script_scan)
                ratios["scan"].append(vetro_scan / script_scan)
            if fix_possible:
                pair = (fix_script, fix_vetro) if forward else (fix_vetro, fix_script)
                first, second = pair[0](), pair[1]()
                script_fix, vetro_fix = (first, second) if forward else (second, first)
                if vetro_fix and vetro_scan:
                    per_fix.append((vetro_fix - 2 * vetro_scan) / dangling)
                if vetro_fix and script_fix:
                    times["vetro_fix"].append(vetro_fix)
                    times["script_fix"].append(script_fix)
                    ratios["fix"].append(vetro_fix / script_fix)
                elif vetro_fix is None:
                    fix_possible = False  # one failure or time-out is enough at this size
        entry = {"items": items, "dangling": dangling, "file_bytes": os.path.getsize(source)}
        for name, values in times.items():
            if values:
                entry[name + "_s"] = spread(values)
        for name, values in ratios.items():
            if values:
                entry[name + "_ratio"] = spread(values)
        if per_fix:
            entry["vetro_ms_per_fix"] = spread([seconds * 1000 for seconds in per_fix])
        for name, values in peaks.items():
            if values:
                entry[name + "_peak_mib"] = statistics.median(values) / 1024
        figures["race"].append(entry)
        print("  " + json.dumps(entry), flush=True)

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
    largest = max(sizes)
    for share in ("1%", "100%"):
        for form in (["scan"], ["scan", "--json"]):
            records = dangling_count(largest, share)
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

    judge(figures, largest)
    with open(args.output, "w", encoding="utf-8") as file:
        json.dump(figures, file, indent=2)
    for missed in figures["missed"]:
        print("  missed: " + missed)
    return 1 if figures["missed"] or figures["failures"] else 0


def judge(figures, largest):
    missed = figures["missed"]
    for entry in figures["race"]:
        items = entry["items"]
        fix = entry.get("fix_ratio")
        if not fix:
            missed.append(f"vetro fix of {items} items was not measured (it failed or ran over the time limit)")
        elif fix["median"] > MAX_FIX_OVER_SCRIPT:
            missed.append(f"vetro fix of {items} items takes {fix['median']:.2f} times the script's (target <= {MAX_FIX_OVER_SCRIPT})")
        scan = entry.get("scan_ratio")
        if items >= 100000 and scan and scan["median"] > MAX_SCAN_OVER_SCRIPT:
            missed.append(f"vetro scan of {items} items takes {scan['median']:.2f} times the script's (target <= {MAX_SCAN_OVER_SCRIPT})")
        if items == largest and "vetro_fix_peak_mib" in entry and "vetro_scan_peak_mib" in entry:
            over = entry["vetro_fix_peak_mib"] / entry["vetro_scan_peak_mib"]
            if over > MAX_FIX_MEMORY_OVER_SCAN:
                missed.append(f"vetro fix of {items} items peaks at {over:.2f} times vetro scan's memory (target <= {MAX_FIX_MEMORY_OVER_SCAN})")
    per_fix = {entry["items"]: entry["vetro_ms_per_fix"]["median"] for entry in figures["race"] if "vetro_ms_per_fix" in entry}
    if 100000 in per_fix and 1000000 in per_fix:
        growth = per_fix[1000000] / per_fix[100000]
        figures["fix_growth"] = growth
        if growth > MAX_FIX_GROWTH:
            missed.append(f"a fix among 10^4 costs {growth:.2f} times one among 10^3 (target <= {MAX_FIX_GROWTH})")
    for entry in figures["report_memory"]:
        if entry.get("bytes_per_record", 0) > MAX_BYTES_PER_RECORD:
            missed.append(f"vetro {entry['command']} at {entry['dangling']} dangling takes {entry['bytes_per_record']:.0f} bytes a record (target <= {MAX_BYTES_PER_RECORD})")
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


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"race.py: {error}", file=sys.stderr)
        sys.exit(2)
