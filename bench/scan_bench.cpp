// Benchmark of the scan and the fix: system dimensions of growing size, one item in ten
// dangling, scanned through ITest.Execute and repaired through IFix.Execute, as a host
// runs them. Prints the time per scan, per item and per fix, and the peak working set.
#include "class_registration.h"
#include "host_collection.h"
#include "late_binding.h"
#include "logging_service.h"
#include "metadata_standin.h"
#include "system_dimension_test.h"
#include "test_error.h"
#include "test_log.h"
#include "thread_state.h"

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace vetro;
using namespace vetro::platform;

namespace {

// Targets the product keeps: a scan of 10,000 items within 1 s, a fix within 5 ms.
constexpr double kScanTargetMsPer10k = 1000.0;
constexpr double kFixTargetMs = 5.0;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

size_t PeakWorkingSetKiB() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize / 1024;
}

struct Result {
    size_t items;
    size_t found;
    double scanMs;
    double fixMs;
};

Result Run(size_t items) {
    Repository model = RepositoryBuilder().Items(items).Build();
    for (size_t position = 10; position <= items; position += 10) {
        HolderItem& item = model.systemDimension.items[position - 1];
        item.objectId += L"-MISSING";
    }
    auto repository = RepositoryStandIn::Make(std::move(model));
    ComPtr<Session> session = repository->OpenSession();
    ComPtr<TestLogStandIn> log = MakeObject<TestLogStandIn>();
    ComPtr<HostCollectionStandIn> found = MakeObject<HostCollectionStandIn>();
    ComPtr<ITest> test;
    Check(CreateSystemDimensionTest(IID_PPV_ARGS(&test)));

    auto start = std::chrono::steady_clock::now();
    HostCollection* errors = found.Get();
    ResultCode result = rcFailure;
    Check(test->Execute(session.Get(), log.Get(), &errors, &result));
    double scanMs = MillisecondsSince(start);

    // Repair from the highest position down, as a host does.
    start = std::chrono::steady_clock::now();
    const auto& records = found->entries();
    for (size_t index = records.size(); index-- > 0;) {
        ComPtr<_cTestError> record;
        Check(DispatchOf(records[index].item.get()).As(&record));
        ComPtr<IFix> fix;
        ComPtr<HostCollection> related;
        Check(record->get_Fix(fix.GetAddressOf()));
        Check(record->get_RelatedObjects(related.GetAddressOf()));
        HostCollection* relatedArgument = related.Get();
        ResultCode fixed = rcFailure;
        Check(fix->Execute(session.Get(), nullptr, &relatedArgument, &fixed));
        if (fixed != rcSuccess) std::fprintf(stderr, "fix %u gave %d\n", static_cast<unsigned>(index), fixed);
    }
    double fixMs = MillisecondsSince(start);
    return {items, records.size(), scanMs, fixMs};
}

}  // namespace

int wmain() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int status = 0;
    {
        // A logging service that keeps nothing: the benchmark measures the plug-in.
        ComPtr<LoggingServiceStandIn> logging = MakeObject<LoggingServiceStandIn>();
        logging->DiscardLines(true);
        CurrentThread().loggingService = logging;
        auto faults = std::make_shared<FaultPlan>();
        ScopedClassObject collections(CLSID_cHostCollection, HostCollectionStandIn::Creator(faults));
        ScopedClassObject records(CLSID_cTestError, TestErrorStandIn::Creator(faults));

        std::printf("%10s %8s %12s %14s %12s %12s\n", "items", "found", "scan ms", "us per item", "fix ms", "ms per fix");
        for (size_t items : {1000u, 10000u, 50000u}) {
            Result r = Run(items);
            double perFix = r.found ? r.fixMs / r.found : 0.0;
            std::printf("%10u %8u %12.1f %14.2f %12.1f %12.3f\n", static_cast<unsigned>(r.items),
                        static_cast<unsigned>(r.found), r.scanMs, 1000.0 * r.scanMs / r.items, r.fixMs, perFix);
            if (items == 10000 && r.scanMs > kScanTargetMsPer10k) status = 1;
            if (perFix > kFixTargetMs) status = 1;
        }
        std::printf("peak working set: %u KiB\n", static_cast<unsigned>(PeakWorkingSetKiB()));
        std::printf("targets: scan of 10,000 items <= %.0f ms, one fix <= %.1f ms: %s\n", kScanTargetMsPer10k,
                    kFixTargetMs, status == 0 ? "met" : "MISSED");
        CurrentThread().loggingService.Reset();
    }
    CoUninitialize();
    return status;
}
