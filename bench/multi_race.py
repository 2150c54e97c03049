#!/usr/bin/env python3
"""Many repository files in one run: `vetro scan -j N` over 16 files of 10^5 items (1 %
dangling) for N = 1, 2, 4, 8, against 16 single `vetro scan` runs one after another, against
the same single runs 8 at a time as separate processes (`xargs -P 8`), and against
reference_scan.py run over the 16 files one after another under /usr/bin/python3; then
`vetro fix -j 8` against `xargs -P 8` of single fixes, each round on fresh copies.

    multi_race.py --wrapper WINE_RUN --vetro VETRO_EXE --work DIR --output FILE.json
                  [--rounds N] [--files N] [--items N] [--bstr-threads BSTR_THREADS_EXE]

With --bstr-threads, bstr_threads.exe then shows what the system's string allocator costs
threads of one process at 1, 2, 4 and 8 threads, over as many items in all as the race's
files hold: the scan reads each item's Name, a BSTR made and freed for every item.

Every contender runs once per round, in an order rotated from round to round; reported are
the medians of the rounds with their lowest and highest. Peak memory is the high-water
resident set of the measured process (wait4): for one vetro of many files, the process
holding them all; for xargs, the largest of its children. Targets: `scan -j 8` no slower
than `xargs -P 8` of single scans and faster than the script over the files; `fix -j 8` no
slower than `xargs -P 8` of single fixes. Exit status 1 when a target is missed, 2 when the
race could not be run."""
import argparse
import json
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
PYTHON = "/usr/bin/python3"
JOBS = [1, 2, 4, 8]


def run(command, timeout=900):
    """Runs a command to its end in a session of its own; gives seconds, exit status and
    the peak resident set (KiB)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    timer = threading.Timer(timeout, lambda: os.killpg(process.pid, signal.SIGKILL))
    timer.start()
    _, wait_status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    timer.cancel()
    return seconds, os.waitstatus_to_exitcode(wait_status), usage.ru_maxrss


def spread(values):
    return {"median": statistics.median(values), "low": min(values), "high": max(values), "rounds": len(values)}


def main():
    options = argparse.ArgumentParser(description="vetro on many files against separate runs and the script")
    options.add_argument("--wrapper", required=True)
    options.add_argument("--vetro", required=True)
    options.add_argument("--work", required=True)
    options.add_argument("--output", required=True)
    options.add_argument("--rounds", type=int, default=5)
    options.add_argument("--bstr-threads", help="bstr_threads.exe, run after the race")
    options.add_argument("--files", type=int, default=16)
    options.add_argument("--items", type=int, default=100000)
    args = options.parse_args()

    pristine = os.path.join(args.work, "pristine")
    os.makedirs(pristine, exist_ok=True)
    files = []
    for n in range(1, args.files + 1):
        path = os.path.join(pristine, "repository-%02d.json" % n)
        if not os.path.exists(path):
            subprocess.run([sys.executable, GENERATOR, "--items", str(args.items), "--dangling", "1%", "--output", path,
                            "--id-prefix", "A", "--name-prefix", "Item ", "--digits", "7"], check=True)
        files.append(path)
    copies = os.path.join(args.work, "copies")

    def fresh_copies():
        shutil.rmtree(copies, ignore_errors=True)
        os.makedirs(copies)
        made = []
        for path in files:
            target = os.path.join(copies, os.path.basename(path))
            shutil.copyfile(path, target)
            made.append(target)
        return made

    vetro = [args.wrapper, args.vetro]
    listing = os.path.join(args.work, "files.txt")

    def xargs(command, paths):
        with open(listing, "w") as names:
            names.write("\n".join(paths) + "\n")
        return ["sh", "-c", 'xargs -P 8 -n 1 "$@" <"$0"', listing, *command]

    def sequence(command, paths):
        return ["sh", "-c", 'for f in "$@"; do "$0" ' + " ".join("'%s'" % a for a in command[1:]) +
                ' "$f" >/dev/null; done', command[0], *paths]

    expected_scan = 1  # every file has problems
    contenders = {}
    for jobs in JOBS:
        contenders["scan -j %d" % jobs] = ("scan", lambda paths, jobs=jobs: vetro + ["scan", "-j", str(jobs), *paths])
    contenders["16 single scans in sequence"] = ("scan", lambda paths: sequence(vetro + ["scan"], paths))
    contenders["xargs -P 8 single scans"] = ("scan", lambda paths: xargs(vetro + ["scan"], paths))
    contenders["script over the files"] = ("scan", lambda paths: sequence([PYTHON, REFERENCE, "scan"], paths))
    contenders["fix -j 8"] = ("fix", lambda paths: vetro + ["fix", "-j", "8", *paths])
    contenders["xargs -P 8 single fixes"] = ("fix", lambda paths: xargs(vetro + ["fix"], paths))

    # Warm: Wine's server and the file cache.
    run(vetro + ["scan", files[0]])
    names = list(contenders)
    seconds = {name: [] for name in names}
    peaks = {name: [] for name in names}
    failures = []
    for round_number in range(args.rounds):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in order:
            kind, command_of = contenders[name]
            paths = fresh_copies() if kind == "fix" else files
            took, status, peak = run(command_of(paths))
            # Sequences and xargs end with their last command's status, or 123 when one failed.
            if kind == "fix" and name.startswith("fix") and status != 0:
                failures.append("%s ended with %d" % (name, status))
            if name.startswith("scan -j") and status != expected_scan:
                failures.append("%s ended with %d" % (name, status))
            seconds[name].append(took)
            peaks[name].append(peak)
            print("round %d  %-30s %7.3f s  peak %7.1f MiB  status %d" % (round_number + 1, name, took, peak / 1024, status),
                  flush=True)
    shutil.rmtree(copies, ignore_errors=True)

    figures = {name: {"seconds": spread(seconds[name]), "peak_mib": spread([p / 1024 for p in peaks[name]])} for name in names}
    median = {name: figures[name]["seconds"]["median"] for name in names}
    targets = {
        "scan -j 8 no slower than xargs -P 8 single scans": median["scan -j 8"] <= median["xargs -P 8 single scans"],
        "scan -j 8 faster than the script over the files": median["scan -j 8"] < median["script over the files"],
        "fix -j 8 no slower than xargs -P 8 single fixes": median["fix -j 8"] <= median["xargs -P 8 single fixes"],
    }
    result = {"files": args.files, "items": args.items, "dangling": "1%", "rounds": args.rounds, "figures": figures,
              "targets": targets, "failures": failures}
    if args.bstr_threads:
        # As many items in all as the files hold, spread over eight threads.
        allocator = os.path.join(args.work, "bstr_threads.json")
        done = subprocess.run([args.wrapper, args.bstr_threads, "--items", str(args.files * args.items // 8),
                               "--json", allocator], stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            failures.append("bstr_threads ended with %d" % done.returncode)
        else:
            with open(allocator) as figures_file:
                result["string_allocator"] = json.load(figures_file)
    with open(args.output, "w") as out:
        json.dump(result, out, indent=2)

    print("\n%-30s %26s %28s" % ("", "seconds: median (low-high)", "peak MiB: median (low-high)"))
    for name in names:
        s, p = figures[name]["seconds"], figures[name]["peak_mib"]
        print("%-30s %8.3f (%6.3f-%6.3f) %10.1f (%6.1f-%6.1f)" % (name, s["median"], s["low"], s["high"], p["median"], p["low"],
                                                                  p["high"]))
    for target, met in targets.items():
        print("%s: %s" % (target, "met" if met else "MISSED"))
    for failure in failures:
        print("failure: " + failure)
    if failures:
        return 2
    return 0 if all(targets.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
