// Benchmark of the scan and the fix.
//
//   scan_bench [--quick] [--json FILE] [--peer SCRIPT] [--machine TEXT]
//
// For system dimensions of 10^3 to 10^6 items, 1 % of them dangling, it times the
// plug-in's ITest.Execute (a) against the floor (b), the calls the scan must make for each
// item made directly on the same stand-in, in alternating rounds so that the machine's
// drift falls on both; then the repair of every record of a scan of 10^5 and of 10^6 items
// (10^3 and 10^4 fixes); the peak memory of a scan of 10^6 sound items, measured in a
// process of its own (`--memory-probe N`); and, given the VBScript peer, the same scan
// written as a script, run by cscript against the registered stand-ins. It prints a table,
// writes the figures as JSON and exits with 1 when a target is missed.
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

using namespace vetro;
using namespace vetro::bench;
using platform::HostCollectionStandIn;

namespace {

// Targets.
constexpr double kMaxRatio = 1.10;             // plug-in over floor, every size
constexpr double kMaxScanGrowth = 1.15;        // ns per item at 10^6 over 10^4
constexpr double kMaxMemoryOverheadMiB = 5.0;  // scan of 10^6 sound items over the repository
constexpr double kMaxFixGrowth = 1.20;         // per fix at 10^4 fixes over 10^3
constexpr double kMinPeerSpeedup = 20.0;       // over the scripted scan

constexpr size_t kDanglingEvery = 100;
constexpr size_t kScalingBase = 10000;

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

double MiB(size_t bytes) { return bytes / (1024.0 * 1024.0); }

struct ScanFigures {
    size_t items = 0;
    size_t dangling = 0;
    size_t runs = 0;  // a b pairs measured
    double pluginNsPerItem = 0;
    double floorNsPerItem = 0;
    double ratio = 0;
};

struct FixFigures {
    size_t items = 0;
    size_t fixes = 0;
    double usPerFix = 0;
};

struct MemoryFigures {
    size_t items = 0;
    double repositoryMiB = 0;      // working set the repository added
    double buildPeakOverMiB = 0;   // how far the peak while building went above it
    double scanPeakOverMiB = 0;    // how far the peak of the scan went above it
};

struct PeerFigures {
    size_t items = 0;
    double pluginMs = 0;
    double scriptMs = 0;
    double pluginMsByScriptTimer = 0;  // the same scan timed from the script, coarsely
    double speedup = 0;                // median of the rounds' own
};

ComPtr<HostCollectionStandIn> NewFound() { return MakeObject<HostCollectionStandIn>(); }

// The cost per item of the largest size against that of 10^4 items, measured in the
// same rounds.
struct ScalingFigures {
    size_t items = 0;
    double nsPerItem = 0;
    double baseNsPerItem = 0;
    double growth = 0;          // median of the rounds' ratios of the two
    double floorNsPerItem = 0;  // the floor's, in the same rounds: what the stand-in's own growth is
    double baseFloorNsPerItem = 0;
    double floorGrowth = 0;
};

struct Report {
    std::wstring machine;
    std::vector<ScanFigures> scans;
    std::vector<FixFigures> fixes;
    std::optional<MemoryFigures> memory;
    std::optional<PeerFigures> peer;
    std::optional<ScalingFigures> scaling;
    std::vector<std::string> missed;
};

// Enough rounds that a round disturbed by the machine does not move the median.
size_t RoundsFor(size_t items, bool quick) {
    if (quick) return 9;
    if (items <= 1000) return 41;
    if (items <= 10000) return 21;
    if (items <= 100000) return 9;
    return 13;
}

struct SizeUnderTest {
    size_t items;
    std::shared_ptr<platform::RepositoryStandIn> repository;
    ComPtr<Session> session;
    std::vector<double> plugin, floor, ratios;
    size_t dangling = 0;
};

double PluginNsPerItem(SizeUnderTest& size, TestLog* log) {
    ComPtr<HostCollectionStandIn> found = NewFound();
    auto start = Clock::now();
    ScanOutcome outcome = ScanWithPlugin(size.session.Get(), log, found.Get());
    double ns = NanosecondsSince(start);
    if (outcome.result != rcSuccess || outcome.dangling != size.items / kDanglingEvery)
        throw Failure(E_UNEXPECTED, L"scan_bench", L"the plug-in's scan did not find the dangling items");
    size.dangling = outcome.dangling;
    return ns / size.items;
}

double FloorNsPerItem(SizeUnderTest& size, TestLog* log) {
    auto start = Clock::now();
    ScanOutcome outcome = ScanFloor(size.session.Get(), log);
    double ns = NanosecondsSince(start);
    if (outcome.itemsSeen != size.items || outcome.dangling != size.items / kDanglingEvery)
        throw Failure(E_UNEXPECTED, L"scan_bench", L"the floor did not see every item");
    return ns / size.items;
}

FixFigures MeasureFixes(SizeUnderTest& size, TestLog* log) {
    ComPtr<HostCollectionStandIn> found = NewFound();
    ScanWithPlugin(size.session.Get(), log, found.Get());
    auto start = Clock::now();
    size_t fixed = ApplyFixes(size.session.Get(), found.Get());
    double ns = NanosecondsSince(start);
    const auto& left = size.repository->repository().systemDimension.items;
    if (fixed != size.dangling || left.size() != size.items - size.dangling)
        throw Failure(E_UNEXPECTED, L"scan_bench", L"the fixes did not remove every dangling item");
    return FixFigures{size.items, fixed, ns / 1000.0 / fixed};
}

SizeUnderTest Prepare(size_t items, TestLog* log) {
    std::printf("building %u items ...\n", static_cast<unsigned>(items));
    std::fflush(stdout);
    SizeUnderTest size;
    size.items = items;
    size.repository = MakeRepository(items, kDanglingEvery);
    size.session = size.repository->OpenSession();
    PluginNsPerItem(size, log);  // warm-up: caches, the heap, the class objects
    FloorNsPerItem(size, log);
    return size;
}

// One size at a time, in rounds of a and b alternating (a b, then b a); then, for the two
// largest, the repair of everything a scan found. The rounds of the largest size also
// scan the 10^4 items again, so that the growth of the cost per item is measured under the
// same conditions at both sizes, whatever the machine's speed does meanwhile.
void MeasureScans(const std::vector<size_t>& sizes, bool quick, Report& report) {
    ComPtr<NullTestLog> log = MakeObject<NullTestLog>();
    SizeUnderTest reference = Prepare(kScalingBase, log.Get());
    for (size_t items : sizes) {
        SizeUnderTest fresh;
        if (items != kScalingBase) fresh = Prepare(items, log.Get());
        SizeUnderTest& size = items == kScalingBase ? reference : fresh;
        const bool scaling = items == sizes.back() && items != kScalingBase;
        std::vector<double> plugin, floor, ratios, referencePlugin, referenceFloor, growth, floorGrowth;
        const size_t rounds = RoundsFor(items, quick);
        std::printf("measuring %u items, %u rounds ...\n", static_cast<unsigned>(items), static_cast<unsigned>(rounds));
        std::fflush(stdout);
        for (size_t round = 0; round < rounds; ++round) {
            // Each measurement stands next to the one it is compared with, in either order.
            const bool forward = round % 2 == 0;
            double a = 0, b = 0, baseA = 0, baseB = 0;
            if (forward) {
                if (scaling) baseA = PluginNsPerItem(reference, log.Get());
                a = PluginNsPerItem(size, log.Get());
                b = FloorNsPerItem(size, log.Get());
                if (scaling) baseB = FloorNsPerItem(reference, log.Get());
            } else {
                if (scaling) baseB = FloorNsPerItem(reference, log.Get());
                b = FloorNsPerItem(size, log.Get());
                a = PluginNsPerItem(size, log.Get());
                if (scaling) baseA = PluginNsPerItem(reference, log.Get());
            }
            plugin.push_back(a);
            floor.push_back(b);
            ratios.push_back(a / b);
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
        figures.ratio = Median(ratios);
        report.scans.push_back(figures);
        if (scaling)
            report.scaling = ScalingFigures{items,          figures.pluginNsPerItem, Median(referencePlugin),
                                            Median(growth), figures.floorNsPerItem, Median(referenceFloor),
                                            Median(floorGrowth)};
        if (items >= 100000 || (quick && items == sizes.back())) {
            // A repair changes its repository: each repetition repairs one of its own, and
            // the median of them is reported.
            const size_t repetitions = quick ? 1 : (items >= 1000000 ? 3 : 7);
            std::printf("fixing %u items, %u times ...\n", static_cast<unsigned>(size.dangling),
                        static_cast<unsigned>(repetitions));
            std::fflush(stdout);
            std::vector<double> perFix;
            FixFigures fixes = MeasureFixes(size, log.Get());
            perFix.push_back(fixes.usPerFix);
            fresh = SizeUnderTest();  // one large repository at a time
            for (size_t repetition = 1; repetition < repetitions; ++repetition) {
                SizeUnderTest again = Prepare(items, log.Get());
                perFix.push_back(MeasureFixes(again, log.Get()).usPerFix);
            }
            fixes.usPerFix = Median(perFix);
            report.fixes.push_back(fixes);
        }
    }
}

// In a process of its own, so that no earlier run's heap is counted.
MemoryFigures MeasureMemoryHere(size_t items) {
    MemoryFigures figures;
    figures.items = items;
    const size_t before = MemoryCounters().WorkingSetSize;
    auto repository = MakeRepository(items, 0);
    ComPtr<Session> session = repository->OpenSession();
    ComPtr<NullTestLog> log = MakeObject<NullTestLog>();
    const PROCESS_MEMORY_COUNTERS built = MemoryCounters();
    figures.repositoryMiB = MiB(built.WorkingSetSize - before);
    figures.buildPeakOverMiB = MiB(built.PeakWorkingSetSize - built.WorkingSetSize);
    ComPtr<HostCollectionStandIn> found = NewFound();
    ScanOutcome outcome = ScanWithPlugin(session.Get(), log.Get(), found.Get());
    if (outcome.result != rcSuccess || outcome.dangling != 0)
        throw Failure(E_UNEXPECTED, L"scan_bench", L"the scan of sound items found problems");
    figures.scanPeakOverMiB = MiB(MemoryCounters().PeakWorkingSetSize - built.WorkingSetSize);
    return figures;
}

// Runs a command line and gives what it wrote to its standard output.
std::optional<std::string> OutputOf(std::wstring commandLine) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    CloseHandle(writeEnd);
    std::string output;
    if (started) {
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read) output.append(buffer, read);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
    if (!started) return std::nullopt;
    return output;
}

std::optional<double> NumberAfter(const std::string& text, const char* key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + std::strlen(key), nullptr);
}

std::optional<MemoryFigures> MeasureMemory(size_t items) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto output = OutputOf(L"\"" + std::wstring(self) + L"\" --memory-probe " + std::to_wstring(items));
    if (!output) return std::nullopt;
    auto repository = NumberAfter(*output, "repository_mib=");
    auto build = NumberAfter(*output, "build_peak_over_mib=");
    auto scan = NumberAfter(*output, "scan_peak_over_mib=");
    if (!repository || !build || !scan) return std::nullopt;
    return MemoryFigures{items, *repository, *build, *scan};
}

// The registered plug-in's scan, as the scripted peer's user would have it run: the
// collection by ProgID, its test, and the served stand-ins the script uses (the same kind
// of repository, a TestLog and a HostCollection of the stand-in server), timed here rather
// than with the script's coarse Timer.
class ServedPluginScan {
public:
    explicit ServedPluginScan(size_t items) {
        m_repository = CreateOutsideObject<IDispatch>(L"VetroStandIn.Repository");
        const LONG dangling = static_cast<LONG>(items / kDanglingEvery);
        SafeArray positions(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(dangling)));
        for (LONG index = 0; index < dangling; ++index) {
            Variant position(static_cast<long>((index + 1) * kDanglingEvery));
            Check(SafeArrayPutElement(positions.get(), &index, position.ptr()));
        }
        VARIANT array;
        V_VT(&array) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(&array) = positions.get();
        CallByName(m_repository.Get(), L"Build", {Variant(static_cast<long>(items)).get(), array});
        Check(DispatchOf(CallByName(m_repository.Get(), L"Session").get()).As(&m_session));

        m_collection = CreateOutsideObject<ITestCollection>(L"PLOV204618.cPLOV204618_TestCollection");
        ComPtr<HostCollection> tests;
        Check(m_collection->get_TestCollection(Bstr(L"").get(), tests.GetAddressOf()));
        Variant first;
        Check(tests->Item(Variant(1L).get(), first.out()));
        Check(DispatchOf(first.get()).As(&m_test));
    }

    // Median milliseconds of a few scans, after two that are not counted: the first scans
    // after the script's process ran are slower, whatever runs them.
    double Milliseconds(int scans) {
        std::vector<double> runs;
        for (int run = -2; run < scans; ++run) {
            ComPtr<TestLog> log = CreateOutsideObject<TestLog>(L"VetroStandIn.TestLog");
            ComPtr<HostCollection> found = CreateOutsideObject<HostCollection>(L"VetroStandIn.HostCollection");
            HostCollection* errors = found.Get();
            ResultCode result = rcFailure;
            auto start = Clock::now();
            Check(m_test->Execute(m_session.Get(), log.Get(), &errors, &result));
            if (run >= 0) runs.push_back(NanosecondsSince(start) / 1e6);
            if (result != rcSuccess) throw Failure(E_UNEXPECTED, L"scan_bench", L"the registered plug-in's scan failed");
        }
        return Median(runs);
    }

private:
    ComPtr<IDispatch> m_repository;
    ComPtr<Session> m_session;
    ComPtr<ITestCollection> m_collection;
    ComPtr<ITest> m_test;
};

// Rounds of the plug-in's scans, the script, the plug-in's scans again: each round's
// speed-up compares the script with the plug-in measured around it.
std::optional<PeerFigures> MeasurePeer(const std::wstring& script, size_t items) {
    try {
        ServedPluginScan plugin(items);
        plugin.Milliseconds(2);  // warm-up
        std::vector<double> pluginMs, scriptMs, byScriptTimer, speedups;
        for (int round = 0; round < 3; ++round) {
            const double before = plugin.Milliseconds(7);
            auto output = OutputOf(L"cscript.exe //nologo \"" + script + L"\" " + std::to_wstring(items));
            auto scripted = output ? NumberAfter(*output, "script_ms=") : std::nullopt;
            if (!scripted) {
                std::fprintf(stderr, "the scripted peer said:\n%s\n", output ? output->c_str() : "nothing");
                return std::nullopt;
            }
            const double after = plugin.Milliseconds(7);
            pluginMs.push_back((before + after) / 2);
            scriptMs.push_back(*scripted);
            byScriptTimer.push_back(NumberAfter(*output, "plugin_ms=").value_or(0));
            speedups.push_back(*scripted / pluginMs.back());
        }
        return PeerFigures{items, Median(pluginMs), Median(scriptMs), Median(byScriptTimer), Median(speedups)};
    } catch (const Failure& failure) {
        std::fprintf(stderr, "the registered plug-in could not be run: %ls\n", failure.description().c_str());
        return std::nullopt;
    }
}

std::string JsonText(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') out += '\\';
        out += c < 0x80 && c >= 0x20 ? static_cast<char>(c) : '?';
    }
    return out;
}


void Judge(Report& report) {
    char line[256];
    for (const ScanFigures& scan : report.scans) {
        if (scan.ratio > kMaxRatio) {
            std::snprintf(line, sizeof(line), "ratio a/b at %u items is %.3f (target <= %.2f)",
                          static_cast<unsigned>(scan.items), scan.ratio, kMaxRatio);
            report.missed.push_back(line);
        }
    }
    if (report.scaling && report.scaling->items == 1000000 && report.scaling->growth > kMaxScanGrowth) {
        std::snprintf(line, sizeof(line), "ns per item at 10^6 is %.2f times that at 10^4 (target <= %.2f)",
                      report.scaling->growth, kMaxScanGrowth);
        report.missed.push_back(line);
    }
    if (report.memory && report.memory->scanPeakOverMiB > kMaxMemoryOverheadMiB) {
        std::snprintf(line, sizeof(line), "the scan of 10^6 sound items peaks %.1f MiB over the repository (target <= %.0f)",
                      report.memory->scanPeakOverMiB, kMaxMemoryOverheadMiB);
        report.missed.push_back(line);
    }
    if (report.fixes.size() == 2 && report.fixes[1].usPerFix > kMaxFixGrowth * report.fixes[0].usPerFix) {
        std::snprintf(line, sizeof(line), "a fix among 10^4 costs %.2f times one among 10^3 (target <= %.2f)",
                      report.fixes[1].usPerFix / report.fixes[0].usPerFix, kMaxFixGrowth);
        report.missed.push_back(line);
    }
    if (report.peer && report.peer->speedup < kMinPeerSpeedup) {
        std::snprintf(line, sizeof(line), "the plug-in is %.1f times as fast as the scripted scan (target >= %.0f)",
                      report.peer->speedup, kMinPeerSpeedup);
        report.missed.push_back(line);
    }
}

void PrintTable(const Report& report) {
    std::printf("\n%10s %9s %7s %14s %14s %9s\n", "items", "dangling", "runs", "plug-in ns/it", "floor ns/it",
                "ratio a/b");
    for (const ScanFigures& scan : report.scans)
        std::printf("%10u %9u %7u %14.0f %14.0f %9.3f\n", static_cast<unsigned>(scan.items),
                    static_cast<unsigned>(scan.dangling), static_cast<unsigned>(scan.runs), scan.pluginNsPerItem,
                    scan.floorNsPerItem, scan.ratio);
    if (report.scaling)
        std::printf("ns per item, %u items over 10^4 (median of the rounds' ratios): plug-in %.3f (%.0f, %.0f), "
                    "floor %.3f (%.0f, %.0f)\n",
                    static_cast<unsigned>(report.scaling->items), report.scaling->growth, report.scaling->nsPerItem,
                    report.scaling->baseNsPerItem, report.scaling->floorGrowth, report.scaling->floorNsPerItem,
                    report.scaling->baseFloorNsPerItem);
    std::printf("\n%10s %8s %12s\n", "items", "fixes", "us per fix");
    for (const FixFigures& fix : report.fixes)
        std::printf("%10u %8u %12.1f\n", static_cast<unsigned>(fix.items), static_cast<unsigned>(fix.fixes),
                    fix.usPerFix);
    if (report.fixes.size() == 2)
        std::printf("per fix, 10^4 fixes over 10^3: %.3f\n", report.fixes[1].usPerFix / report.fixes[0].usPerFix);
    if (report.memory)
        std::printf("\nmemory, scan of %u sound items: repository %.1f MiB, build peak +%.1f MiB, scan peak +%.1f MiB\n",
                    static_cast<unsigned>(report.memory->items), report.memory->repositoryMiB,
                    report.memory->buildPeakOverMiB, report.memory->scanPeakOverMiB);
    if (report.peer)
        std::printf("\nscripted peer, %u items: plug-in %.1f ms (%.1f by the script's timer), script %.1f ms, speed-up %.1f\n",
                    static_cast<unsigned>(report.peer->items), report.peer->pluginMs, report.peer->pluginMsByScriptTimer,
                    report.peer->scriptMs, report.peer->speedup);
    else
        std::printf("\nscripted peer: not run\n");
    std::printf("\ntargets: %s\n", report.missed.empty() ? "all met" : "MISSED");
    for (const std::string& missed : report.missed) std::printf("  missed: %s\n", missed.c_str());
}

bool WriteJson(const Report& report, const std::wstring& path) {
    FILE* file = _wfopen(path.c_str(), L"w");
    if (!file) return false;
    std::fprintf(file, "{\n  \"machine\": \"%s\",\n  \"scans\": [\n", JsonText(report.machine).c_str());
    for (size_t i = 0; i < report.scans.size(); ++i) {
        const ScanFigures& scan = report.scans[i];
        std::fprintf(file,
                     "    {\"items\": %u, \"dangling\": %u, \"runs\": %u, \"plugin_ns_per_item\": %.1f, "
                     "\"floor_ns_per_item\": %.1f, \"ratio\": %.4f}%s\n",
                     static_cast<unsigned>(scan.items), static_cast<unsigned>(scan.dangling),
                     static_cast<unsigned>(scan.runs), scan.pluginNsPerItem, scan.floorNsPerItem, scan.ratio,
                     i + 1 < report.scans.size() ? "," : "");
    }
    std::fprintf(file, "  ],\n  \"fixes\": [\n");
    for (size_t i = 0; i < report.fixes.size(); ++i)
        std::fprintf(file, "    {\"items\": %u, \"fixes\": %u, \"us_per_fix\": %.2f}%s\n",
                     static_cast<unsigned>(report.fixes[i].items), static_cast<unsigned>(report.fixes[i].fixes),
                     report.fixes[i].usPerFix, i + 1 < report.fixes.size() ? "," : "");
    std::fprintf(file, "  ],\n");
    if (report.scaling)
        std::fprintf(file,
                     "  \"scaling\": {\"items\": %u, \"ns_per_item\": %.1f, \"base_items\": 10000, "
                     "\"base_ns_per_item\": %.1f, \"growth\": %.4f, \"floor_ns_per_item\": %.1f, "
                     "\"base_floor_ns_per_item\": %.1f, \"floor_growth\": %.4f},\n",
                     static_cast<unsigned>(report.scaling->items), report.scaling->nsPerItem,
                     report.scaling->baseNsPerItem, report.scaling->growth, report.scaling->floorNsPerItem,
                     report.scaling->baseFloorNsPerItem, report.scaling->floorGrowth);
    if (report.memory)
        std::fprintf(file,
                     "  \"memory\": {\"items\": %u, \"repository_mib\": %.2f, \"build_peak_over_mib\": %.2f, "
                     "\"scan_peak_over_mib\": %.2f},\n",
                     static_cast<unsigned>(report.memory->items), report.memory->repositoryMiB,
                     report.memory->buildPeakOverMiB, report.memory->scanPeakOverMiB);
    if (report.peer)
        std::fprintf(file,
                     "  \"peer\": {\"items\": %u, \"plugin_ms\": %.2f, \"plugin_ms_by_script_timer\": %.2f, "
                     "\"script_ms\": %.2f, \"speedup\": %.2f},\n",
                     static_cast<unsigned>(report.peer->items), report.peer->pluginMs, report.peer->pluginMsByScriptTimer,
                     report.peer->scriptMs, report.peer->speedup);
    std::fprintf(file, "  \"missed\": [");
    for (size_t i = 0; i < report.missed.size(); ++i)
        std::fprintf(file, "%s\"%s\"", i ? ", " : "", report.missed[i].c_str());
    std::fprintf(file, "]\n}\n");
    return std::fclose(file) == 0;
}

// The services the plug-in's code reaches while it runs: a logging service that counts
// and keeps nothing, and the host's record classes.
class BenchServices {
public:
    BenchServices()
        : m_faults(std::make_shared<platform::FaultPlan>()),
          m_collections(CLSID_cHostCollection, HostCollectionStandIn::Creator(m_faults)),
          m_records(CLSID_cTestError, platform::TestErrorStandIn::Creator(m_faults)) {
        ComPtr<platform::LoggingServiceStandIn> logging = MakeObject<platform::LoggingServiceStandIn>();
        logging->DiscardLines(true);
        CurrentThread().loggingService = logging;
    }
    ~BenchServices() { CurrentThread().loggingService.Reset(); }

private:
    std::shared_ptr<platform::FaultPlan> m_faults;
    platform::ScopedClassObject m_collections;
    platform::ScopedClassObject m_records;
};

int Run(int argc, wchar_t** argv) {
    bool quick = false;
    std::wstring jsonPath = L"scan_bench.json", peerScript;
    Report report;
    report.machine = L"unnamed";
    for (int i = 1; i < argc; ++i) {
        std::wstring argument = argv[i];
        if (argument == L"--memory-probe" && i + 1 < argc) {
            BenchServices services;
            MemoryFigures figures = MeasureMemoryHere(static_cast<size_t>(_wtoi(argv[++i])));
            std::printf("repository_mib=%.3f build_peak_over_mib=%.3f scan_peak_over_mib=%.3f\n",
                        figures.repositoryMiB, figures.buildPeakOverMiB, figures.scanPeakOverMiB);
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
        BenchServices services;
        MeasureScans(sizes, quick, report);
    }
    report.memory = MeasureMemory(quick ? 10000 : 1000000);
    if (!peerScript.empty()) report.peer = MeasurePeer(peerScript, 10000);
    Judge(report);
    PrintTable(report);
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
    int status = 2;
    try {
        status = Run(argc, argv);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "scan_bench: %ls\n", failure.description().c_str());
    }
    CoUninitialize();
    return status;
}
