#!/usr/bin/env python3
"""Many repository files in one run: `vetro scan|fix -j N`, which runs the files in a pool of
up to N worker processes of its own, against the same files run as separate vetro
processes, and against the script.

    multi_race.py --wrapper WINE_RUN --vetro VETRO_EXE --work DIR --output FILE.json
                  [--rounds N] [--parts large,small,scaling] [--large FILESxITEMS]
                  [--small FILESxITEMS] [--scaling FILESxITEMS] [--bstr-threads BSTR_THREADS_EXE]

The parts, each over files of items one in a hundred dangling (made once by
examples/make_large_repository.py, kept in DIR and reused):

  large    16 files of 10^5 items (--large 16x1e5). `vetro scan -j 8` and `vetro fix -j 8`
           against `xargs -P 8` of single runs, one vetro a file; the scan also against
           `xargs -P 8 -n 2 vetro scan -j 1` (eight vetro processes of two files each) and
           against bench/reference_scan.py over the files one after another under
           /usr/bin/python3; and a single scan of one file, the measure of the memory target.
  small    256 files of 10^3 items (--small 256x1e3). `vetro scan -j 8` against `xargs -P 8`
           of single scans and against `xargs -P 8 -n 32 vetro scan -j 1`.
  scaling  64 files of 10^5 items (--scaling 64x1e5). `vetro scan -j N`, N = 1, 2, 4, 8, 15.

(The `-n` of the xargs runs of `scan -j 1` is the files over eight, rounded up.)

Targets (a speed-up is the median of the rounds' own ratios, the other's time over vetro's
in the same round):
  large:   `scan -j 8` and `fix -j 8` each at least 1.2 times as fast as `xargs -P 8` of
           single runs; `scan -j 8` faster than the script; the process tree's peak memory of
           `scan -j 8` (median) at most 8 times a single scan's (median) plus 32 MiB.
  small:   `scan -j 8` at least 5 times as fast as `xargs -P 8` of single scans.
  scaling: `scan -j 8` at least 5 times as fast as `scan -j 1`, judged only on a machine
           with at least 8 processors (the ones this process may run on).
The other comparisons are reported, not judged.

For the whole race an idle Wine program (cmd.exe waiting on its input) is kept running in a
session of its own, so that Wine's server and its desktop process (explorer.exe) stay up
between the runs: without it, a run that comes a second or more after the last Wine
program (after the script's run, or the copying of the files for a fix) starts explorer.exe
again, about 0.1 s and 21 MiB more on whichever contender comes next. The figures are
those of a machine where Wine is up; a first run from cold pays that start once on any side.

Every vetro is started as a user starts it, through the Wine wrapper: xargs starts one for
every file (or group of files), `vetro -j` is started once and starts its workers itself;
xargs reads the file names from its standard input. Each command is timed from just before
its start to the reaping of its first process, what a user at a prompt waits for. A part
first runs every contender once untimed (which also fills the file cache): each must end
as expected, every vetro scan and the script must name every dangling item of every file
(the xargs runs, whose processes share one output, are judged by their exit status alone),
and every fix must leave every file byte for byte as the first fix left it, without its
dangling items and with all the others; a contender that fails this, or ends otherwise
than as expected in a round, stops the part. Then come the rounds: every contender runs
once a round, in an order turned by one place from round to round, so that the machine's
drift falls on all sides; a figure is the median of the rounds with the lowest and the
highest. Every fix runs on fresh copies of the files, flushed to disk before the clock
starts.

Peak memory is the process tree's: every process of the run, the vetro that was started and
its workers (or xargs, the shells, the vetro processes it starts), summed. Each command
starts in a session and process group of its own; a thread of this script reads
/proc/PID/stat of every process every 20 ms while the command runs, sums the resident sets
(the RSS field) of the live processes in that group, and keeps the highest sum. wait4's
ru_maxrss cannot give it: it is the largest single process that was reaped, and Wine starts
a Windows process with a double fork, so vetro's workers are not even its children to
Linux (they are reparented to init) although they stay in its process group. The resident
set counts the pages a process shares with others (Wine's libraries) in each process, as
separate runs count them. Wine's own processes (its server, explorer.exe, services.exe,
...), which serve every Wine program, are counted on no side: they are in the group of the
run that started them, one before the rounds, and should a timed run start them, they are
left out of its sum and its count of processes and the run is marked, for its time then
holds their start. A peak shorter than the sampling period can be missed. Also reported:
the most processes of the group seen at once, the names of all seen, and of any still
running after the first process was reaped (none should be; they are not waited for).

With --bstr-threads, bstr_threads.exe then shows what the system's string allocator costs
threads of one process at 1, 2, 4 and 8 threads, over as many items in all as the large
part's files hold: the scan reads each item's Name, a BSTR made and freed for every item.

The figures and every target's verdict go to FILE.json and, as tables, to the terminal.
Exit status 1 when a target is missed, 2 when the race could not be run."""
import argparse
import contextlib
import filecmp
import json
import math
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "examples", "make_large_repository.py")
REFERENCE = os.path.join(HERE, "reference_scan.py")
PYTHON = "/usr/bin/python3"
PARTS = ("large", "small", "scaling")
SCALING_JOBS = (1, 2, 4, 8, 15)
TIMEOUT = 900  # seconds a command may take
SAMPLE_PERIOD = 0.02  # seconds between the memory samples
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
# A line naming a dangling item, in vetro's report and in the script's output.
FOUND = b"refers to an invalid"
XARGS_STATUS_SOME_FAILED = 123  # xargs: some command ended with 1 to 125 (a scan that finds problems ends with 1)
# Wine's own processes, which serve every Wine program: in a run's group only when the run
# started them, and never counted in its memory.
WINE_OWN = ("wineserver", "wineboot.exe", "services.exe", "explorer.exe", "winedevice.exe", "plugplay.exe",
            "svchost.exe", "rpcss.exe")


class RaceFailure(Exception):
    pass


def size(text):
    """FILESxITEMS, either number written out or as 1e5."""
    try:
        files, items = (float(part) for part in text.lower().split("x"))
        whole = files == int(files) and items == int(items)
    except (ValueError, OverflowError):
        raise argparse.ArgumentTypeError(f"not FILESxITEMS: {text!r}")
    if not whole or files < 1 or items < 1:
        raise argparse.ArgumentTypeError(f"not whole numbers of at least 1: {text!r}")
    return int(files), int(items)


def part_list(text):
    parts = [part.strip() for part in text.split(",") if part.strip()]
    unknown = [part for part in parts if part not in PARTS]
    if unknown or not parts:
        raise argparse.ArgumentTypeError(f"parts are {', '.join(PARTS)}: {text!r}")
    return parts


class TreeSampler(threading.Thread):
    """Samples the resident sets of the live processes of one process group every
    SAMPLE_PERIOD seconds, Wine's own processes left out; keeps the highest sum, the most
    processes seen at once and the names of all it saw, Wine's own included."""

    def __init__(self, group):
        super().__init__(daemon=True)
        self.group = group
        self.peak_kib = 0
        self.most_processes = 0
        self.names = set()
        self._outside = set()  # processes seen in another group: a process keeps its group
        self._done = threading.Event()

    def sample(self):
        """(name, resident KiB) of each of the group's live processes now."""
        processes = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or pid in self._outside:
                continue
            try:
                with open(f"/proc/{pid}/stat", "rb") as stat:
                    text = stat.read()
            except OSError:
                continue  # ended meanwhile
            # "pid (name) state parent group ...", the resident pages the 22nd field after the name.
            name_end = text.rindex(b")")
            fields = text[name_end + 2:].split()
            if int(fields[2]) != self.group:
                self._outside.add(pid)
            elif fields[0] != b"Z":
                name = text[text.index(b"(") + 1:name_end].decode(errors="replace")
                processes.append((name, int(fields[21]) * PAGE_KIB))
        return processes

    def run(self):
        while True:
            processes = self.sample()
            counted = [resident for name, resident in processes if not name.startswith(WINE_OWN)]
            self.peak_kib = max(self.peak_kib, sum(counted))
            self.most_processes = max(self.most_processes, len(counted))
            self.names.update(name for name, _ in processes)
            if self._done.wait(SAMPLE_PERIOD):
                return

    def finish(self):
        """Stops the sampling; gives the names of the group's processes still running."""
        self._done.set()
        self.join()
        return sorted(name for name, _ in self.sample())


@dataclass
class Outcome:
    seconds: float
    status: int
    peak_kib: int
    most_processes: int
    names: list  # of every process seen in the run
    left_running: list  # names of the processes still running after the first one was reaped

    def wine_started(self):
        """Wine's own processes that this run started."""
        return [name for name in self.names if name.startswith(WINE_OWN)]


@contextlib.contextmanager
def wine_kept_up(wrapper):
    """Keeps an idle Wine program (cmd.exe waiting on its input) running in a session of its
    own, so that Wine's server and its desktop process stay up between the runs."""
    keeper = subprocess.Popen([wrapper, "cmd.exe"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        yield
    finally:
        keeper.stdin.close()  # cmd.exe ends at the end of its input
        try:
            keeper.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(keeper.pid, signal.SIGKILL)
            keeper.wait()


def run(command, stdin_path=None, stdout_path=None):
    """Runs a command in a session of its own to the reaping of its first process (its
    process group is killed after TIMEOUT seconds), sampling the group's memory."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        sampler = TreeSampler(process.pid)
        sampler.start()
        killed = threading.Event()

        def kill():
            killed.set()
            os.killpg(process.pid, signal.SIGKILL)

        timer = threading.Timer(TIMEOUT, kill)
        timer.start()
        _, wait_status, _ = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        left_running = sampler.finish()
    finally:
        for file in (stdin, stdout):
            if file is not subprocess.DEVNULL:
                file.close()
    if killed.is_set():
        raise RaceFailure(f"{shlex.join(command)} took more than {TIMEOUT} s")
    return Outcome(seconds, process.returncode, sampler.peak_kib, sampler.most_processes, sorted(sampler.names),
                   left_running)


def spread(values):
    return {"median": statistics.median(values), "low": min(values), "high": max(values), "rounds": len(values),
            "values": values}


def repository_counts(path):
    """(items, dangling items) of a repository file."""
    with open(path, encoding="utf-8") as file:
        repository = json.load(file)
    known = {record["id"] for record in repository["objects"]}
    items = repository["systemDimension"]["items"]
    return len(items), sum(1 for item in items if item["object"] not in known)


def repository_files(work, files, items):
    """The part's files, made when missing: one from the generator, the others copies of it."""
    folder = os.path.join(work, f"items-{items}")
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"repository-{n:04d}.json") for n in range(1, files + 1)]
    if not os.path.exists(paths[0]):
        subprocess.run([PYTHON, GENERATOR, "--items", str(items), "--dangling", "1%", "--output", paths[0],
                        "--id-prefix", "A", "--name-prefix", "Item ", "--digits", "7"], check=True)
    for path in paths[1:]:
        if not os.path.exists(path):
            shutil.copyfile(paths[0], path + ".part")
            os.replace(path + ".part", path)
    return paths


def fresh_copies(sources, folder):
    """Copies of the files in an emptied folder, flushed to disk with the folder."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for source in sources:
        copy = os.path.join(folder, os.path.basename(source))
        shutil.copyfile(source, copy)
        with open(copy, "rb+") as file:
            os.fsync(file.fileno())
    descriptor = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def write_listing(path, files):
    with open(path, "wb") as listing:
        listing.write(b"".join(os.fsencode(file) + b"\0" for file in files))


@dataclass
class Contender:
    name: str
    command: list
    status: int  # the exit status it must end with
    listing: str = None  # the file names on its standard input
    fix: bool = False  # runs on fresh copies
    names_items_of: int = 0  # the files whose every dangling item its output names (0: not checked)


def speed_ups(seconds, fast, slow):
    """Each round's time of `slow` over that of `fast`."""
    return [other / own for own, other in zip(seconds[fast], seconds[slow])]


# A target on a speed-up: ("at least", 1.2) or ("more than", 1.0).
AT_LEAST, MORE_THAN = "at least", "more than"


def verdict(part, what, value, limit, met, note=None):
    return {"part": part.name, "target": what, "value": value, "limit": limit,
            "verdict": "met" if met else "missed", **({"note": note} if note else {})}


class Part:
    """One part of the race: its files, its contenders, what it compares and judges."""

    def __init__(self, name, files, items, work, vetro):
        self.name, self.files, self.items = name, files, items
        self.folder = os.path.join(work, name)
        os.makedirs(self.folder, exist_ok=True)
        self.paths = repository_files(work, files, items)
        self.copies = os.path.join(self.folder, "copies")
        self.copy_paths = [os.path.join(self.copies, os.path.basename(path)) for path in self.paths]
        self.listing = os.path.join(self.folder, "files.list")
        self.copy_listing = os.path.join(self.folder, "copies.list")
        write_listing(self.listing, self.paths)
        write_listing(self.copy_listing, self.copy_paths)
        self.vetro = vetro
        self.per_group = math.ceil(files / 8)
        self.title = f"{files:,} files of {items:,} items, 1 % dangling"

    def scan(self, jobs):
        return Contender(f"scan -j {jobs}", [*self.vetro, "scan", "-j", str(jobs), *self.paths], status=1,
                         names_items_of=self.files)

    def xargs_single_scans(self):
        return Contender("xargs -P 8 single scans", ["xargs", "-0", "-P", "8", "-n", "1", *self.vetro, "scan"],
                         status=XARGS_STATUS_SOME_FAILED, listing=self.listing)

    def xargs_grouped_scans(self):
        return Contender(f"xargs -P 8 -n {self.per_group} scan -j 1",
                         ["xargs", "-0", "-P", "8", "-n", str(self.per_group), *self.vetro, "scan", "-j", "1"],
                         status=XARGS_STATUS_SOME_FAILED, listing=self.listing)

    def contenders(self):
        raise NotImplementedError

    def comparisons(self):
        """(fast, slow, target or None) for every speed-up reported; a target is
        (AT_LEAST or MORE_THAN, the speed-up)."""
        raise NotImplementedError

    def not_judged(self, fast, processors):
        """Why a speed-up's target is not judged on this machine, or None."""
        return None

    def other_targets(self, figures):
        return []


class LargePart(Part):
    def contenders(self):
        loop = ('for f in "$@"; do %s %s scan "$f" || [ $? -eq 1 ] || exit 2; done'
                % (shlex.quote(PYTHON), shlex.quote(REFERENCE)))
        return [
            self.scan(8),
            self.xargs_single_scans(),
            self.xargs_grouped_scans(),
            Contender("the script over the files", ["sh", "-c", loop, "sh", *self.paths], status=0,
                      names_items_of=self.files),
            Contender("single scan of one file", [*self.vetro, "scan", self.paths[0]], status=1, names_items_of=1),
            Contender("fix -j 8", [*self.vetro, "fix", "-j", "8", *self.copy_paths], status=0, fix=True),
            Contender("xargs -P 8 single fixes", ["xargs", "-0", "-P", "8", "-n", "1", *self.vetro, "fix"], status=0,
                      listing=self.copy_listing, fix=True),
        ]

    def comparisons(self):
        return [("scan -j 8", "xargs -P 8 single scans", (AT_LEAST, 1.2)),
                ("scan -j 8", f"xargs -P 8 -n {self.per_group} scan -j 1", None),
                ("scan -j 8", "the script over the files", (MORE_THAN, 1.0)),
                ("fix -j 8", "xargs -P 8 single fixes", (AT_LEAST, 1.2))]

    def other_targets(self, figures):
        tree = figures["contenders"]["scan -j 8"]["tree_peak_mib"]["median"]
        single = figures["contenders"]["single scan of one file"]["tree_peak_mib"]["median"]
        limit = 8 * single + 32
        return [verdict(self, "the process tree's peak memory of scan -j 8, MiB", tree,
                        f"at most 8 x {single:.1f} (a single scan) + 32 = {limit:.1f}", tree <= limit)]


class SmallPart(Part):
    def contenders(self):
        return [self.scan(8), self.xargs_single_scans(), self.xargs_grouped_scans()]

    def comparisons(self):
        return [("scan -j 8", "xargs -P 8 single scans", (AT_LEAST, 5.0)),
                ("scan -j 8", f"xargs -P 8 -n {self.per_group} scan -j 1", None)]


class ScalingPart(Part):
    def contenders(self):
        return [self.scan(jobs) for jobs in SCALING_JOBS]

    def comparisons(self):
        return [(f"scan -j {jobs}", "scan -j 1", (AT_LEAST, 5.0) if jobs == 8 else None)
                for jobs in SCALING_JOBS if jobs != 1]

    def not_judged(self, fast, processors):
        if processors < 8:
            return f"this machine has {processors} processors, fewer than 8"
        return None


def check(part, contender, outcome, expected_dangling, fixed_reference):
    """The untimed run's checks (see the module's text); gives the fixed file to compare
    later fixes with."""
    if outcome.status != contender.status:
        raise RaceFailure(f"{contender.name} ended with {outcome.status}, not {contender.status}")
    if contender.names_items_of:
        with open(os.path.join(part.folder, "check.out"), "rb") as output:
            named = sum(1 for line in output if FOUND in line)
        if named != contender.names_items_of * expected_dangling:
            raise RaceFailure(f"{contender.name} named {named} dangling items, "
                              f"not {contender.names_items_of * expected_dangling}")
    if contender.fix:
        if fixed_reference is None:
            fixed_reference = os.path.join(part.folder, "fixed.json")
            shutil.copyfile(part.copy_paths[0], fixed_reference)
            if repository_counts(fixed_reference) != (part.items - expected_dangling, 0):
                raise RaceFailure(f"{contender.name} did not leave the file with all but its "
                                  f"{expected_dangling} dangling items")
        for copy in part.copy_paths:
            if not filecmp.cmp(copy, fixed_reference, shallow=False):
                raise RaceFailure(f"{contender.name} left {copy} otherwise than the first fix left its file")
    return fixed_reference


def race(part, rounds, processors):
    """The part's check and rounds; gives its figures and its targets' verdicts."""
    contenders = part.contenders()
    items, expected_dangling = repository_counts(part.paths[0])
    if items != part.items:
        raise RaceFailure(f"{part.paths[0]} holds {items} items, not {part.items}")
    print(f"\n{part.title}: checking every contender", flush=True)
    fixed_reference = None
    for contender in contenders:
        if contender.fix:
            fresh_copies(part.paths, part.copies)
        outcome = run(contender.command, contender.listing, os.path.join(part.folder, "check.out"))
        fixed_reference = check(part, contender, outcome, expected_dangling, fixed_reference)
        print(f"check    {contender.name:<30} {outcome.seconds:7.3f} s  ok", flush=True)
    for leftover in ("check.out", "fixed.json"):
        if os.path.exists(os.path.join(part.folder, leftover)):
            os.unlink(os.path.join(part.folder, leftover))

    outcomes = {contender.name: [] for contender in contenders}
    for round_number in range(rounds):
        turn = round_number % len(contenders)
        for contender in contenders[turn:] + contenders[:turn]:
            if contender.fix:
                fresh_copies(part.paths, part.copies)
            outcome = run(contender.command, contender.listing)
            if outcome.status != contender.status:
                raise RaceFailure(f"{contender.name} ended with {outcome.status}, not {contender.status}, "
                                  f"in round {round_number + 1}")
            outcomes[contender.name].append(outcome)
            print(f"round {round_number + 1:<3}{contender.name:<30} {outcome.seconds:7.3f} s  "
                  f"tree peak {outcome.peak_kib / 1024:7.1f} MiB  {outcome.most_processes:3d} processes"
                  + (f"  left running: {', '.join(outcome.left_running)}" if outcome.left_running else "")
                  + (f"  Wine started {', '.join(outcome.wine_started())}" if outcome.wine_started() else ""),
                  flush=True)
    shutil.rmtree(part.copies, ignore_errors=True)

    seconds = {name: [outcome.seconds for outcome in runs] for name, runs in outcomes.items()}
    figures = {
        "files": part.files, "items": part.items, "dangling_per_file": expected_dangling, "rounds": rounds,
        "contenders": {
            contender.name: {
                "command": shlex.join(contender.command) + (f" <{contender.listing}" if contender.listing else ""),
                "seconds": spread(seconds[contender.name]),
                "tree_peak_mib": spread([outcome.peak_kib / 1024 for outcome in outcomes[contender.name]]),
                "most_processes": max(outcome.most_processes for outcome in outcomes[contender.name]),
                "processes_seen": sorted({name for outcome in outcomes[contender.name] for name in outcome.names}),
                "left_running": sorted({name for outcome in outcomes[contender.name] for name in outcome.left_running}),
                "rounds_starting_wine": [number for number, outcome in enumerate(outcomes[contender.name], 1)
                                         if outcome.wine_started()],
            } for contender in contenders},
        "speed_ups": {},
    }
    targets = []
    for fast, slow, target in part.comparisons():
        ratios = spread(speed_ups(seconds, fast, slow))
        figures["speed_ups"][f"{fast} over {slow}"] = ratios
        if target is None:
            continue
        kind, bound = target
        what, value, limit = f"speed-up of {fast} over {slow}", ratios["median"], f"{kind} {bound}"
        reason = part.not_judged(fast, processors)
        if reason:
            targets.append({"part": part.name, "target": what, "value": value, "limit": limit,
                            "verdict": "not judged", "note": reason})
        else:
            targets.append(verdict(part, what, value, limit, value >= bound if kind == AT_LEAST else value > bound))
    targets += part.other_targets(figures)
    return figures, targets


def print_figures(part_name, figures):
    print(f"\n{part_name}: {figures['files']:,} files of {figures['items']:,} items, "
          f"{figures['dangling_per_file']:,} dangling each, {figures['rounds']} rounds")
    print(f"  {'':<30} {'seconds: median (low-high)':>28} {'tree peak MiB: median (low-high)':>34} {'processes':>10}")
    for name, figure in figures["contenders"].items():
        s, p = figure["seconds"], figure["tree_peak_mib"]
        print(f"  {name:<30} {s['median']:9.3f} ({s['low']:7.3f}-{s['high']:7.3f})   "
              f"{p['median']:14.1f} ({p['low']:7.1f}-{p['high']:7.1f}) {figure['most_processes']:10d}"
              + (f"  left running: {', '.join(figure['left_running'])}" if figure["left_running"] else "")
              + (f"  Wine's own processes started in round {', '.join(map(str, figure['rounds_starting_wine']))}"
                 if figure["rounds_starting_wine"] else ""))
    print("  speed-ups, the other's time over vetro's in each round: median (low-high)")
    for name, ratio in figures["speed_ups"].items():
        print(f"    {name:<56} {ratio['median']:6.2f} ({ratio['low']:.2f}-{ratio['high']:.2f})")


def version_of(vetro, scratch):
    """vetro's --version line, through a file: a Wine process it starts (explorer.exe) keeps
    its standard output and would hold a pipe open."""
    with open(scratch, "w+") as out:
        subprocess.run([*vetro, "--version"], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        out.seek(0)
        line = out.read().strip()
    os.unlink(scratch)
    return line


def main():
    options = argparse.ArgumentParser(description="vetro's runs of many files against separate runs and the script")
    options.add_argument("--wrapper", required=True, help="the Wine wrapper, e.g. build/wine-run-main.sh")
    options.add_argument("--vetro", required=True)
    options.add_argument("--work", required=True, help="folder of the files, made when missing")
    options.add_argument("--output", required=True, help="the figures as JSON")
    options.add_argument("--rounds", type=int, default=5)
    options.add_argument("--parts", type=part_list, default=list(PARTS), help="of " + ",".join(PARTS) + " (all)")
    options.add_argument("--large", type=size, default=(16, 100000), metavar="FILESxITEMS", help="16x1e5")
    options.add_argument("--small", type=size, default=(256, 1000), metavar="FILESxITEMS", help="256x1e3")
    options.add_argument("--scaling", type=size, default=(64, 100000), metavar="FILESxITEMS", help="64x1e5")
    options.add_argument("--bstr-threads", help="bstr_threads.exe, run after the race")
    args = options.parse_args()
    if args.rounds < 1:
        options.error("--rounds must be at least 1")

    vetro = [args.wrapper, args.vetro]
    processors = len(os.sched_getaffinity(0))
    kinds = {"large": LargePart, "small": SmallPart, "scaling": ScalingPart}
    # Every part's files first: no file is made between the runs.
    parts = [kinds[name](name, *getattr(args, name), args.work, vetro) for name in args.parts]
    result = {"date": time.strftime("%Y-%m-%d %H:%M"), "processors": processors, "rounds": args.rounds,
              "sample_period_s": SAMPLE_PERIOD, "parts": {}, "targets": [], "failures": []}
    with wine_kept_up(args.wrapper):
        result["vetro"] = version_of(vetro, os.path.join(args.work, "version.txt"))
        for part in parts:
            try:
                result["parts"][part.name], targets = race(part, args.rounds, processors)
                result["targets"] += targets
            except RaceFailure as failure:
                result["failures"].append(f"{part.name}: {failure}")
                print(f"{part.name}: {failure}", flush=True)

    if args.bstr_threads:
        # As many items in all as the large part's files hold, spread over eight threads.
        files, items = args.large
        allocator = os.path.join(args.work, "bstr_threads.json")
        done = subprocess.run([args.wrapper, args.bstr_threads, "--items", str(files * items // 8),
                               "--json", allocator], stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            result["failures"].append("bstr_threads ended with %d" % done.returncode)
        else:
            with open(allocator) as figures_file:
                result["string_allocator"] = json.load(figures_file)
    with open(args.output, "w") as out:
        json.dump(result, out, indent=2)

    for name, figures in result["parts"].items():
        print_figures(name, figures)
    print()
    for target in result["targets"]:
        shown = "MISSED" if target["verdict"] == "missed" else target["verdict"]
        print(f"{shown}: {target['part']}, {target['target']}: {target['value']:.2f} (target: {target['limit']})"
              + (f"; {target['note']}" if "note" in target else ""))
    for failure in result["failures"]:
        print("failure: " + failure)
    if result["failures"]:
        return 2
    return 1 if any(target["verdict"] == "missed" for target in result["targets"]) else 0


if __name__ == "__main__":
    sys.exit(main())
