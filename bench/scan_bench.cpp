// Benchmark of the scan.
//
//   scan_bench [--quick] [--json FILE] [--peer SCRIPT] [--machine TEXT]
//
// For system dimensions of 10^3 to 10^6 items, 1 % of them dangling, it times in the same
// rounds, in alternating order: (a) the plug-in's ITest.Execute, (b) the floor of the
// scan's specified steps, the calls those steps prescribe for each item made directly on
// the same stand-in, and (c) the same calls through the objects' vtables alone, every
// DISPID known beforehand. Then the peak memory of a scan of 10^6 items at 0 %, 1 % and
// 100 % dangling, each measured in a process of its own (`--memory-probe N EVERY`); and,
// given the VBScript peer, the same scan as a competent script author would write it, run
// by cscript against the registered stand-ins with the plug-in timed from the same script.
// Fixes and the whole program are measured end to end through vetro by bench/race.py.
// It prints tables, writes the figures as JSON and exits with 1 when a target is missed.
#include "class_registration.h"
#include "host_collection.h"
#include "logging_service.h"
#include "outside_objects.h"
#include "test_error.h"
#include "thread_state.h"
#include "late_binding.h"
#include "workload.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace plov;
using namespace plov::bench;
using platform::HostCollectionStandIn;

namespace {

// Targets.
constexpr double kMaxRatio = 1.10;             // plug-in over floor, every size
constexpr double kMaxVtableRatio = 1.30;       // plug-in over the same calls through the vtables, every size
constexpr double kMaxScanGrowth = 1.15;        // ns per item at 10^6 over 10^4
constexpr double kMaxMemoryOverheadMiB = 5.0;  // scan of 10^6 items at 0 % and 1 % dangling, over the repository
constexpr double kMinPeerSpeedup = 20.0;       // over the scripted scan, 10^4 and 10^5 items
constexpr double kMaxNsPerItem = 800.0;        // the plug-in's walk at 10^6 items

// One item in this many dangles, so 10^4 items hold 100 dangling ones. The scans' checks divide by
// it to know what must be found.
constexpr size_t kDanglingEvery = 100;
// The size that the growth of the cost per item is measured from. It is also one of the sizes
// measured in its own right.
constexpr size_t kScalingBase = 10000;

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Sorts its own copy, so the rounds stay in order for the caller. An even count gives the mean of
// the middle two: 1, 2, 4, 9 gives 3. There must be at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The structure's size has to be filled in before the call, as the system reads it to know which
// layout it is given.
PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

double MiB(size_t bytes) { return bytes / (1024.0 * 1024.0); }

// A median with the lowest and highest of the rounds it comes from.
struct Spread {
    double median = 0, low = 0, high = 0;
};

// The values must not be empty, since the lowest and highest are read through the iterators found.
Spread SpreadOf(const std::vector<double>& values) {
    return {Median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

struct ScanFigures {
    size_t items = 0;
    size_t dangling = 0;
    size_t runs = 0;  // rounds measured
    double pluginNsPerItem = 0;
    double floorNsPerItem = 0;
    double vtableNsPerItem = 0;
    Spread ratio;        // a/b, each round's own
    Spread vtableRatio;  // a/c, each round's own
};

struct MemoryFigures {
    size_t items = 0;
    size_t dangling = 0;
    double repositoryMiB = 0;     // working set the repository added
    double buildPeakOverMiB = 0;  // how far the peak while building went above it
    double scanPeakOverMiB = 0;   // how far the peak of the scan went above it
    // Spreads the scan's extra memory over the dangling items: 100 MiB for 10^6 of them is about
    // 105 bytes each. With none dangling it gives 0 instead of dividing by zero.
    double BytesPerRecord() const { return dangling ? scanPeakOverMiB * 1024 * 1024 / dangling : 0; }
};

struct PeerFigures {
    size_t items = 0;
    size_t rounds = 0;
    double pluginMs = 0;
    double scriptMs = 0;
    Spread speedup;  // each round's script over plug-in
    int pluginScansPerTiming = 0;
    int scriptScansPerTiming = 0;
};

// Each plug-in scan gets a new collection, so what one round found does not pile up in the next
// and change its cost.
ComPtr<HostCollectionStandIn> NewFound() { return MakeObject<HostCollectionStandIn>(); }

// The cost per item of the largest size against that of 10^4 items, measured in the
// same rounds.
struct ScalingFigures {
    size_t items = 0;
    double nsPerItem = 0;
    double baseNsPerItem = 0;
    Spread growth;              // the rounds' ratios of the two
    double floorNsPerItem = 0;  // the floor's, in the same rounds: what the stand-in's own growth is
    double baseFloorNsPerItem = 0;
    Spread floorGrowth;
};

// Filled in stages: the measurements first, then Judge, which turns them into lines in missed. The
// table and the JSON read it afterwards, and an empty missed is what makes the exit status 0.
struct Report {
    std::wstring machine;
    std::vector<ScanFigures> scans;
    std::vector<MemoryFigures> memory;
    std::vector<std::string> memoryFailures;
    std::vector<PeerFigures> peers;
    std::optional<ScalingFigures> scaling;
    std::vector<std::string> missed;
};

// Enough rounds that a round disturbed by the machine does not move the median.
size_t RoundsFor(size_t items, bool quick) {
    // Tested before the size, so a quick run takes 9 rounds at both of its sizes. All the counts
    // here are odd, which makes each median a round that was really measured.
    if (quick) return 9;
    if (items <= 1000) return 41;
    if (items <= 10000) return 21;
    if (items <= 100000) return 9;
    return 13;
}

// A repository kept alive with the session opened on it, so that the rounds scan the same objects
// and building them is never timed. Members are destroyed in reverse order, so the session goes
// before the repository.
struct SizeUnderTest {
    size_t items;
    std::shared_ptr<platform::RepositoryStandIn> repository;
    ComPtr<Session> session;
    size_t dangling = 0;
};

// Times one scan by the plug-in and checks it before giving a figure. The collection is made
// before the clock starts, and the check comes after it stops.
double PluginNsPerItem(SizeUnderTest& size, TestLog* log) {
    ComPtr<HostCollectionStandIn> found = NewFound();
    auto start = Clock::now();
    ScanOutcome outcome = ScanWithPlugin(size.session.Get(), log, found.Get());
    double ns = NanosecondsSince(start);
    // A scan that failed or found the wrong number would give a meaningless time, so it ends the
    // benchmark. The expected count is a whole division: 1000 items at one in 100 must give
    // exactly 10.
    if (outcome.result != rcSuccess || outcome.dangling != size.items / kDanglingEvery)
        throw Failure(E_UNEXPECTED, L"scan_bench", L"the plug-in's scan did not find the dangling items");
    // Kept for the report; each later round writes the same number again, since the check above
    // has just confirmed it.
    size.dangling = outcome.dangling;
    return ns / size.items;
}

// Shared by the two scans that bypass the plug-in, so both are timed and checked alike. The scan
// is passed in as a function taking the session and the log and returning a ScanOutcome.
template <class Scan>
double CallsNsPerItem(SizeUnderTest& size, TestLog* log, Scan scan) {
    auto start = Clock::now();
    ScanOutcome outcome = scan(size.session.Get(), log);
    double ns = NanosecondsSince(start);
    // Here the items seen are checked too: a walk that skipped some would look cheaper than it is
    // and spoil the ratios built on it.
    if (outcome.itemsSeen != size.items || outcome.dangling != size.items / kDanglingEvery)
        throw Failure(E_UNEXPECTED, L"scan_bench", L"a scan without the plug-in did not see every item");
    return ns / size.items;
}

double FloorNsPerItem(SizeUnderTest& size, TestLog* log) { return CallsNsPerItem(size, log, ScanFloor); }
double VtableNsPerItem(SizeUnderTest& size, TestLog* log) { return CallsNsPerItem(size, log, ScanThroughVtables); }

// Builds the repository, opens its session and runs each of the three scans once. Those first
// timings are thrown away, but the plug-in's run already fills in the dangling count and proves
// that the data is as expected.
SizeUnderTest Prepare(size_t items, TestLog* log) {
    std::printf("building %u items ...\n", static_cast<unsigned>(items));
    // Building a large size can take a while; without the flush the progress line could sit in the
    // buffer when the output goes to a pipe or a file.
    std::fflush(stdout);
    SizeUnderTest size;
    size.items = items;
    size.repository = MakeRepository(items, kDanglingEvery);
    size.session = size.repository->OpenSession();
    PluginNsPerItem(size, log);  // warm-up: caches, the heap, the class objects
    FloorNsPerItem(size, log);
    VtableNsPerItem(size, log);
    return size;
}

// One size at a time, in rounds of a, b and c (a b c, then c b a). The rounds of the
// largest size also scan the 10^4 items again, so that the growth of the cost per item is
// measured under the same conditions at both sizes, whatever the machine's speed does
// meanwhile.
void MeasureScans(const std::vector<size_t>& sizes, bool quick, Report& report) {
    ComPtr<NullTestLog> log = MakeObject<NullTestLog>();
    // Built once and kept through all sizes, since it serves both as the 10^4 size itself and as
    // the base for the growth.
    SizeUnderTest reference = Prepare(kScalingBase, log.Get());
    for (size_t items : sizes) {
        SizeUnderTest fresh;
        // Only one other size is held at a time: fresh is released at the end of each pass, before
        // the next and larger one is built.
        if (items != kScalingBase) fresh = Prepare(items, log.Get());
        SizeUnderTest& size = items == kScalingBase ? reference : fresh;
        // True for the last size alone, and not when that is the base. A quick run ends at 10^4
        // and so has no scaling figures.
        const bool scaling = items == sizes.back() && items != kScalingBase;
        std::vector<double> plugin, floor, vtable, ratios, vtableRatios, referencePlugin, referenceFloor, growth,
            floorGrowth;
        const size_t rounds = RoundsFor(items, quick);
        std::printf("measuring %u items, %u rounds ...\n", static_cast<unsigned>(items), static_cast<unsigned>(rounds));
        std::fflush(stdout);
        for (size_t round = 0; round < rounds; ++round) {
            // Each measurement stands next to the ones it is compared with, in either order.
            const bool forward = round % 2 == 0;
            double a = 0, b = 0, c = 0, baseA = 0, baseB = 0;
            // An even round runs base a, a, b, c, base b; an odd one runs exactly the reverse. A
            // machine that slows down steadily then favours each side in turn, and the medians
            // even it out.
            if (forward) {
                if (scaling) baseA = PluginNsPerItem(reference, log.Get());
                a = PluginNsPerItem(size, log.Get());
                b = FloorNsPerItem(size, log.Get());
                c = VtableNsPerItem(size, log.Get());
                if (scaling) baseB = FloorNsPerItem(reference, log.Get());
            } else {
                if (scaling) baseB = FloorNsPerItem(reference, log.Get());
                c = VtableNsPerItem(size, log.Get());
                b = FloorNsPerItem(size, log.Get());
                a = PluginNsPerItem(size, log.Get());
                if (scaling) baseA = PluginNsPerItem(reference, log.Get());
            }
            plugin.push_back(a);
            floor.push_back(b);
            vtable.push_back(c);
            // The ratio is taken within a round, where both times met the same conditions: 550
            // over 500 ns gives 1.1 even if the next round runs at half the speed. The median of
            // these ratios can differ from the ratio of the two medians.
            ratios.push_back(a / b);
            vtableRatios.push_back(a / c);
            if (scaling) {
                referencePlugin.push_back(baseA);
                referenceFloor.push_back(baseB);
                growth.push_back(a / baseA);
                floorGrowth.push_back(b / baseB);
            }
        }
        ScanFigures figures;
        figures.items = items;
        figures.dangling = size.dangling;
        figures.runs = rounds;
        figures.pluginNsPerItem = Median(plugin);
        figures.floorNsPerItem = Median(floor);
        figures.vtableNsPerItem = Median(vtable);
        figures.ratio = SpreadOf(ratios);
        figures.vtableRatio = SpreadOf(vtableRatios);
        report.scans.push_back(figures);
        // The larger size's medians are reused, because its rounds are the very ones in which the
        // base was measured again.
        if (scaling)
            report.scaling = ScalingFigures{items,          figures.pluginNsPerItem, Median(referencePlugin),
                                            SpreadOf(growth), figures.floorNsPerItem, Median(referenceFloor),
                                            SpreadOf(floorGrowth)};
    }
}

// In a process of its own, so that no earlier run's heap is counted.
MemoryFigures MeasureMemoryHere(size_t items, size_t danglingEvery) {
    MemoryFigures figures;
    figures.items = items;
    // Taken before anything is built, so that the difference to the next reading is what the
    // repository, its session and the log added.
    const size_t before = MemoryCounters().WorkingSetSize;
    auto repository = MakeRepository(items, danglingEvery);
    ComPtr<Session> session = repository->OpenSession();
    ComPtr<NullTestLog> log = MakeObject<NullTestLog>();
    // The session and the log exist by now, so they belong to the base and are not charged to the
    // scan. The collection for the findings is made later and is charged to it.
    const PROCESS_MEMORY_COUNTERS built = MemoryCounters();
    figures.repositoryMiB = MiB(built.WorkingSetSize - before);
    figures.buildPeakOverMiB = MiB(built.PeakWorkingSetSize - built.WorkingSetSize);
    ComPtr<HostCollectionStandIn> found = NewFound();
    ScanOutcome outcome = ScanWithPlugin(session.Get(), log.Get(), found.Get());
    // Zero stands for no dangling items and must not reach the division. One means all of them, so
    // 10^6 items expect 10^6 findings.
    const size_t expected = danglingEvery ? items / danglingEvery : 0;
    if (outcome.result != rcSuccess || outcome.dangling != expected)
        throw Failure(E_UNEXPECTED, L"scan_bench", L"the scan did not find the dangling items");
    figures.dangling = outcome.dangling;
    // The peak belongs to the whole life of the process and never falls, so this figure is at
    // least buildPeakOverMiB. If building peaked 4 MiB above the base and the scan reached only 2,
    // it still reads 4; the two have to be read together.
    figures.scanPeakOverMiB = MiB(MemoryCounters().PeakWorkingSetSize - built.WorkingSetSize);
    return figures;
}

// Runs a command line and gives what it wrote to its standard output.
std::optional<std::string> OutputOf(std::wstring commandLine) {
    // Handles from CreatePipe can be passed to a child only if they are marked inheritable, which
    // this does for both ends.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
    // The child needs only the write end. Had it the read end as well, its writes would not fail
    // once this process stopped reading.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    // Only standard output is captured. Error messages of the child go where this process's own go
    // and are not in the returned text.
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it needs a buffer that can be changed;
    // that is why the parameter is taken by value.
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    // Must come before the reading: while this process holds a write end the pipe never reports
    // its end, and the loop below would wait for ever after the child has gone.
    CloseHandle(writeEnd);
    std::string output;
    if (started) {
        // The pipe is emptied before the process is waited for. The other way round, a child that
        // fills the pipe would block on its write while this process blocks on the child.
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read) output.append(buffer, read);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
    // No value means that the child did not start. One that started and printed nothing gives an
    // empty string, and its exit code is not looked at: callers tell failure by the keys they
    // miss.
    if (!started) return std::nullopt;
    return output;
}

// Reads the number behind the first place the key occurs: "dangling=" in "dangling=100" gives 100.
// The "=" belongs to the key, so "speedup=" does not stop at "speedup_low=". A key followed by no
// number gives 0, not an empty result.
std::optional<double> NumberAfter(const std::string& text, const char* key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + std::strlen(key), nullptr);
}

std::optional<MemoryFigures> MeasureMemory(size_t items, size_t danglingEvery, std::string& failure) {
    std::printf("memory of a scan of %u items, one in %u dangling ...\n", static_cast<unsigned>(items),
                static_cast<unsigned>(danglingEvery));
    std::fflush(stdout);
    // The probe is this same program started again with --memory-probe; Run answers it with one
    // line of figures, which is picked apart below.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The quotes keep a path with spaces together as one argument.
    auto output = OutputOf(L"\"" + std::wstring(self) + L"\" --memory-probe " + std::to_wstring(items) + L" " +
                           std::to_wstring(danglingEvery));
    auto repository = output ? NumberAfter(*output, "repository_mib=") : std::nullopt;
    auto build = output ? NumberAfter(*output, "build_peak_over_mib=") : std::nullopt;
    auto scan = output ? NumberAfter(*output, "scan_peak_over_mib=") : std::nullopt;
    auto dangling = output ? NumberAfter(*output, "dangling=") : std::nullopt;
    // All four figures are needed; one missing means that the probe broke off. The text it did
    // print goes into the failure, which Judge later counts as a missed target.
    if (!repository || !build || !scan || !dangling) {
        failure = "the memory probe of " + std::to_string(items) + " items, one in " + std::to_string(danglingEvery) +
                  " dangling, did not complete: " + (output ? *output : std::string("it could not be started"));
        return std::nullopt;
    }
    // Filled by position, so the order must match the fields of MemoryFigures: three of them are
    // doubles, and swapping two would still compile.
    return MemoryFigures{items, static_cast<size_t>(*dangling), *repository, *build, *scan};
}

// Runs the scripted peer, which times both scans itself.
std::optional<PeerFigures> MeasurePeer(const std::wstring& script, size_t items, size_t rounds) {
    std::printf("scripted peer, %u items, %u rounds ...\n", static_cast<unsigned>(items), static_cast<unsigned>(rounds));
    std::fflush(stdout);
    // The script is given the size and the rounds, and has to print the keys looked for below.
    auto output = OutputOf(L"cscript.exe //nologo \"" + script + L"\" " + std::to_wstring(items) + L" " +
                           std::to_wstring(rounds));
    auto plugin = output ? NumberAfter(*output, "plugin_ms=") : std::nullopt;
    auto scripted = output ? NumberAfter(*output, "script_ms=") : std::nullopt;
    auto speedup = output ? NumberAfter(*output, "speedup=") : std::nullopt;
    auto low = output ? NumberAfter(*output, "speedup_low=") : std::nullopt;
    auto high = output ? NumberAfter(*output, "speedup_high=") : std::nullopt;
    // These five are required. The two counts of scans per timing are only informative, and become
    // 0 when the script does not print them.
    if (!plugin || !scripted || !speedup || !low || !high) {
        std::fprintf(stderr, "the scripted peer said:\n%s\n", output ? output->c_str() : "nothing");
        return std::nullopt;
    }
    PeerFigures figures;
    figures.items = items;
    figures.rounds = rounds;
    figures.pluginMs = *plugin;
    figures.scriptMs = *scripted;
    // Taken as the script reports it, not worked out from the two times: it is the spread of the
    // rounds' own speed-ups.
    figures.speedup = {*speedup, *low, *high};
    figures.pluginScansPerTiming = static_cast<int>(NumberAfter(*output, "plugin_scans_per_timing=").value_or(0));
    figures.scriptScansPerTiming = static_cast<int>(NumberAfter(*output, "script_scans_per_timing=").value_or(0));
    return figures;
}

// Makes text fit to stand between quotes in the JSON. A quote or backslash gets a backslash before
// it, so C:\x becomes C:\\x; control characters and those beyond ASCII become "?", which keeps the
// file plain ASCII at the cost of the original letters.
std::string JsonText(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') out += '\\';
        out += c < 0x80 && c >= 0x20 ? static_cast<char>(c) : '?';
    }
    return out;
}


// Turns each figure beyond its target into a line in missed. It judges medians and not the
// extremes, and a figure exactly on its target passes. It has to run before the report is printed
// or written, and it adds to what missed already holds.
void Judge(Report& report) {
    // One buffer serves all messages, since each is copied into a string when it is added.
    // snprintf cuts off a message that would not fit.
    char line[300];
    for (const ScanFigures& scan : report.scans) {
        if (scan.ratio.median > kMaxRatio) {
            std::snprintf(line, sizeof(line), "ratio a/b at %u items is %.3f (target <= %.2f)",
                          static_cast<unsigned>(scan.items), scan.ratio.median, kMaxRatio);
            report.missed.push_back(line);
        }
        if (scan.vtableRatio.median > kMaxVtableRatio) {
            std::snprintf(line, sizeof(line), "ratio a/c at %u items is %.3f (target <= %.2f)",
                          static_cast<unsigned>(scan.items), scan.vtableRatio.median, kMaxVtableRatio);
            report.missed.push_back(line);
        }
    }
    for (const ScanFigures& scan : report.scans) {
        // The limit is set for 10^6 items alone, so a quick run, which stops at 10^4, is not
        // judged by it. The same goes for the growth below.
        if (scan.items != 1000000 || scan.pluginNsPerItem <= kMaxNsPerItem) continue;
        std::snprintf(line, sizeof(line), "the plug-in's walk of %u items takes %.0f ns an item (target <= %.0f)",
                      static_cast<unsigned>(scan.items), scan.pluginNsPerItem, kMaxNsPerItem);
        report.missed.push_back(line);
    }
    if (report.scaling && report.scaling->items == 1000000 && report.scaling->growth.median > kMaxScanGrowth) {
        std::snprintf(line, sizeof(line), "ns per item at 10^6 is %.2f times that at 10^4 (target <= %.2f)",
                      report.scaling->growth.median, kMaxScanGrowth);
        report.missed.push_back(line);
    }
    // The doubling sorts out the probe where more than half dangle: 10^4 of 10^6 gives 20000 and
    // is judged, 10^6 of 10^6 gives 2000000 and is passed over. A quick run's 10^4 items are held
    // to the same limit in MiB.
    for (const MemoryFigures& memory : report.memory) {
        // The target holds for the benchmark's own share and for none; all dangling is shown per record.
        if (memory.dangling * 2 > memory.items || memory.scanPeakOverMiB <= kMaxMemoryOverheadMiB) continue;
        std::snprintf(line, sizeof(line),
                      "the scan of %u items, %u dangling, peaks %.1f MiB over the repository (target <= %.0f)",
                      static_cast<unsigned>(memory.items), static_cast<unsigned>(memory.dangling),
                      memory.scanPeakOverMiB, kMaxMemoryOverheadMiB);
        report.missed.push_back(line);
    }
    // A probe that did not complete counts as a miss, so a broken measurement cannot pass for a
    // met target.
    for (const std::string& failure : report.memoryFailures) report.missed.push_back(failure);
    for (const PeerFigures& peer : report.peers) {
        if (peer.speedup.median >= kMinPeerSpeedup) continue;
        std::snprintf(line, sizeof(line), "the plug-in is %.1f times as fast as the scripted scan of %u items (target >= %.0f)",
                      peer.speedup.median, static_cast<unsigned>(peer.items), kMinPeerSpeedup);
        report.missed.push_back(line);
    }
}

// Prints what has been gathered and judged, and works out nothing but the bytes per record. Sizes
// are cast to unsigned to suit %u, which holds the largest, 10^6, with ease.
void PrintTable(const Report& report) {
    std::printf("\n%10s %9s %6s %12s %12s %12s %22s %22s\n", "items", "dangling", "rounds", "a plug-in", "b floor",
                "c vtables", "a/b (low-high)", "a/c (low-high)");
    for (const ScanFigures& scan : report.scans)
        std::printf("%10u %9u %6u %9.0f ns %9.0f ns %9.0f ns %8.3f (%.3f-%.3f) %8.3f (%.3f-%.3f)\n",
                    static_cast<unsigned>(scan.items), static_cast<unsigned>(scan.dangling),
                    static_cast<unsigned>(scan.runs), scan.pluginNsPerItem, scan.floorNsPerItem, scan.vtableNsPerItem,
                    scan.ratio.median, scan.ratio.low, scan.ratio.high, scan.vtableRatio.median, scan.vtableRatio.low,
                    scan.vtableRatio.high);
    if (report.scaling)
        std::printf("ns per item, %u items over 10^4 (the rounds' ratios): plug-in %.3f (%.3f-%.3f; %.0f, %.0f), "
                    "floor %.3f (%.3f-%.3f; %.0f, %.0f)\n",
                    static_cast<unsigned>(report.scaling->items), report.scaling->growth.median,
                    report.scaling->growth.low, report.scaling->growth.high, report.scaling->nsPerItem,
                    report.scaling->baseNsPerItem, report.scaling->floorGrowth.median, report.scaling->floorGrowth.low,
                    report.scaling->floorGrowth.high, report.scaling->floorNsPerItem, report.scaling->baseFloorNsPerItem);
    if (!report.memory.empty())
        std::printf("\n%10s %9s %15s %15s %15s %15s\n", "items", "dangling", "repository", "build peak +",
                    "scan peak +", "per record");
    for (const MemoryFigures& memory : report.memory)
        std::printf("%10u %9u %11.1f MiB %11.1f MiB %11.1f MiB %13.0f B\n", static_cast<unsigned>(memory.items),
                    static_cast<unsigned>(memory.dangling), memory.repositoryMiB, memory.buildPeakOverMiB,
                    memory.scanPeakOverMiB, memory.BytesPerRecord());
    for (const std::string& failure : report.memoryFailures) std::printf("memory: %s\n", failure.c_str());
    // Also printed when a script was given but gave no figures; the list of missed targets then
    // tells the two cases apart.
    if (report.peers.empty()) std::printf("\nscripted peer: not run\n");
    for (const PeerFigures& peer : report.peers)
        std::printf("\nscripted peer, %u items, %u rounds: plug-in %.2f ms (%d scans a timing), script %.1f ms "
                    "(%d a timing), speed-up %.2f (%.2f-%.2f)",
                    static_cast<unsigned>(peer.items), static_cast<unsigned>(peer.rounds), peer.pluginMs,
                    peer.pluginScansPerTiming, peer.scriptMs, peer.scriptScansPerTiming, peer.speedup.median,
                    peer.speedup.low, peer.speedup.high);
    std::printf("\n\ntargets: %s\n", report.missed.empty() ? "all met" : "MISSED");
    for (const std::string& missed : report.missed) std::printf("  missed: %s\n", missed.c_str());
}

// Gives a whole JSON object, which the callers insert with %s and without quotes around it.
std::string SpreadJson(const Spread& spread) {
    char text[160];
    std::snprintf(text, sizeof(text), "{\"median\": %.4f, \"low\": %.4f, \"high\": %.4f}", spread.median, spread.low,
                  spread.high);
    return text;
}

// Writes the JSON by hand, so the commas are kept here: an entry gets one only when another
// follows it. Gives false when the file cannot be opened or closed.
bool WriteJson(const Report& report, const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"w");
    if (!file) return false;
    std::fprintf(file, "{\n  \"machine\": \"%s\",\n  \"scans\": [\n", JsonText(report.machine).c_str());
    for (size_t i = 0; i < report.scans.size(); ++i) {
        const ScanFigures& scan = report.scans[i];
        std::fprintf(file,
                     "    {\"items\": %u, \"dangling\": %u, \"rounds\": %u, \"plugin_ns_per_item\": %.1f, "
                     "\"floor_ns_per_item\": %.1f, \"vtable_ns_per_item\": %.1f, \"ratio\": %s, \"vtable_ratio\": %s}%s\n",
                     static_cast<unsigned>(scan.items), static_cast<unsigned>(scan.dangling),
                     static_cast<unsigned>(scan.runs), scan.pluginNsPerItem, scan.floorNsPerItem, scan.vtableNsPerItem,
                     SpreadJson(scan.ratio).c_str(), SpreadJson(scan.vtableRatio).c_str(),
                     i + 1 < report.scans.size() ? "," : "");
    }
    std::fprintf(file, "  ],\n");
    // The whole member is left out when there was no scaling. It can end in a comma because
    // "memory" always follows. The base size is a literal in the text and has to be changed
    // together with kScalingBase.
    if (report.scaling)
        std::fprintf(file,
                     "  \"scaling\": {\"items\": %u, \"ns_per_item\": %.1f, \"base_items\": 10000, "
                     "\"base_ns_per_item\": %.1f, \"growth\": %s, \"floor_ns_per_item\": %.1f, "
                     "\"base_floor_ns_per_item\": %.1f, \"floor_growth\": %s},\n",
                     static_cast<unsigned>(report.scaling->items), report.scaling->nsPerItem,
                     report.scaling->baseNsPerItem, SpreadJson(report.scaling->growth).c_str(),
                     report.scaling->floorNsPerItem, report.scaling->baseFloorNsPerItem,
                     SpreadJson(report.scaling->floorGrowth).c_str());
    std::fprintf(file, "  \"memory\": [\n");
    for (size_t i = 0; i < report.memory.size(); ++i) {
        const MemoryFigures& memory = report.memory[i];
        std::fprintf(file,
                     "    {\"items\": %u, \"dangling\": %u, \"repository_mib\": %.2f, \"build_peak_over_mib\": %.2f, "
                     "\"scan_peak_over_mib\": %.2f, \"bytes_per_record\": %.0f}%s\n",
                     static_cast<unsigned>(memory.items), static_cast<unsigned>(memory.dangling), memory.repositoryMiB,
                     memory.buildPeakOverMiB, memory.scanPeakOverMiB, memory.BytesPerRecord(),
                     i + 1 < report.memory.size() ? "," : "");
    }
    std::fprintf(file, "  ],\n  \"peers\": [\n");
    for (size_t i = 0; i < report.peers.size(); ++i) {
        const PeerFigures& peer = report.peers[i];
        std::fprintf(file,
                     "    {\"items\": %u, \"rounds\": %u, \"plugin_ms\": %.3f, \"plugin_scans_per_timing\": %d, "
                     "\"script_ms\": %.2f, \"script_scans_per_timing\": %d, \"speedup\": %s}%s\n",
                     static_cast<unsigned>(peer.items), static_cast<unsigned>(peer.rounds), peer.pluginMs,
                     peer.pluginScansPerTiming, peer.scriptMs, peer.scriptScansPerTiming,
                     SpreadJson(peer.speedup).c_str(), i + 1 < report.peers.size() ? "," : "");
    }
    std::fprintf(file, "  ],\n  \"missed\": [");
    // Here the comma goes before each entry but the first. The messages are widened one char at a
    // time only to pass through JsonText, which takes wide text.
    for (size_t i = 0; i < report.missed.size(); ++i)
        std::fprintf(file, "%s\"%s\"", i ? ", " : "", JsonText(std::wstring(report.missed[i].begin(), report.missed[i].end())).c_str());
    std::fprintf(file, "]\n}\n");
    // The last of the buffered text reaches the disk at the close, so a full disk may show only
    // here.
    return std::fclose(file) == 0;
}

// The services the plug-in's code reaches while it runs: a logging service that counts
// and keeps nothing, and the host's record classes.
class BenchServices {
public:
    // Must exist before the first scan and outlive the last one. It fills a slot of the current
    // thread, so it has to be made on the thread that scans.
    BenchServices()
        : m_faults(std::make_shared<platform::FaultPlan>()),
          m_collections(CLSID_cHostCollection, HostCollectionStandIn::Creator(m_faults)),
          m_records(CLSID_cTestError, platform::TestErrorStandIn::Creator(m_faults)) {
        ComPtr<platform::LoggingServiceStandIn> logging = MakeObject<platform::LoggingServiceStandIn>();
        logging->DiscardLines(true);
        CurrentThread().loggingService = logging;
    }
    // The body runs before the members are destroyed, so the logging service is let go while the
    // class objects still stand.
    ~BenchServices() { CurrentThread().loggingService.Reset(); }

private:
    // Declared first on purpose: members are initialised in this order, and the two below are
    // given the plan when they are built.
    std::shared_ptr<platform::FaultPlan> m_faults;
    platform::ScopedClassObject m_collections;
    platform::ScopedClassObject m_records;
};

// Gives 0 when all targets are met, 1 when one is missed and 2 for a wrong command line or a JSON
// file that could not be written.
int Run(int argc, wchar_t** argv) {
    bool quick = false;
    std::wstring jsonPath = L"scan_bench.json", peerScript;
    Report report;
    report.machine = L"unnamed";
    for (int i = 1; i < argc; ++i) {
        std::wstring argument = argv[i];
        // Turns the process into a probe: it measures once, prints and leaves, so none of the
        // timing runs touch its memory. With fewer than two numbers after it, the option falls
        // through to the usage message.
        if (argument == L"--memory-probe" && i + 2 < argc) {
            BenchServices services;
            const size_t items = static_cast<size_t>(_wtoi(argv[++i]));
            const size_t every = static_cast<size_t>(_wtoi(argv[++i]));
            MemoryFigures figures = MeasureMemoryHere(items, every);
            // MeasureMemory looks for these very keys in the parent process, so a name changed
            // here has to be changed there too.
            std::printf("repository_mib=%.3f build_peak_over_mib=%.3f scan_peak_over_mib=%.3f dangling=%u\n",
                        figures.repositoryMiB, figures.buildPeakOverMiB, figures.scanPeakOverMiB,
                        static_cast<unsigned>(figures.dangling));
            return 0;
        }
        if (argument == L"--quick") quick = true;
        else if (argument == L"--json" && i + 1 < argc) jsonPath = argv[++i];
        else if (argument == L"--peer" && i + 1 < argc) peerScript = argv[++i];
        else if (argument == L"--machine" && i + 1 < argc) report.machine = argv[++i];
        else {
            std::fprintf(stderr, "usage: scan_bench [--quick] [--json FILE] [--peer SCRIPT] [--machine TEXT]\n");
            return 2;
        }
    }

    const std::vector<size_t> sizes =
        quick ? std::vector<size_t>{1000, 10000} : std::vector<size_t>{1000, 10000, 100000, 1000000};
    {
        // The block ends the services, and with them the timing part, before the probes and the
        // scripted peer are started as processes of their own.
        BenchServices services;
        MeasureScans(sizes, quick, report);
    }
    const size_t memoryItems = quick ? 10000 : 1000000;
    // None dangling, one in 100, and all of them.
    for (size_t every : {size_t(0), kDanglingEvery, size_t(1)}) {
        std::string failure;
        if (auto figures = MeasureMemory(memoryItems, every, failure)) report.memory.push_back(*figures);
        else report.memoryFailures.push_back(failure);
    }
    if (!peerScript.empty()) {
        const std::vector<std::pair<size_t, size_t>> peers =
            quick ? std::vector<std::pair<size_t, size_t>>{{10000, 3}}
                  : std::vector<std::pair<size_t, size_t>>{{10000, 9}, {100000, 5}};
        for (auto [items, rounds] : peers)
            if (auto figures = MeasurePeer(peerScript, items, rounds)) report.peers.push_back(*figures);
        // A single failed size is enough for this line. Without it the peer's target would go
        // unjudged, and the run could still report success.
        if (report.peers.size() != peers.size()) report.missed.push_back("the scripted peer could not be run");
    }
    Judge(report);
    PrintTable(report);
    // Written even when targets are missed, so the figures of a bad run are kept. Failing to write
    // gives 2, whatever the targets say.
    if (!WriteJson(report, jsonPath)) {
        std::fprintf(stderr, "cannot write %ls\n", jsonPath.c_str());
        return 2;
    }
    std::printf("figures written to %ls\n", jsonPath.c_str());
    return report.missed.empty() ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    // Stays 2 when Run throws a Failure, so a broken run is not mistaken for a missed target,
    // which is 1.
    int status = 2;
    try {
        status = Run(argc, argv);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "scan_bench: %ls\n", failure.description().c_str());
    }
    // By now Run's objects are gone, by its return or by the unwinding, so no COM pointer of its
    // own is released after COM is closed.
    CoUninitialize();
    return status;
}
