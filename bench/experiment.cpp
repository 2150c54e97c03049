/*
 * Times scans of one repository by ScanWithPlugin, by ScanFloor and by PluginLike, a walk written
 * out here at two levels of checking, and prints medians in microseconds for sizes from 0 to 10000
 * items. With PROFILE set in the environment it prints nothing and repeats one kind of scan 60
 * times, long enough for a profiler to sample. Both paths need the same setup before a scan: COM
 * initialised, the two class objects in scope and the thread's logging service set. The logging
 * service is reset before COM is closed.
 */
#include "class_registration.h"
#include "host_collection.h"
#include "logging_service.h"
#include "test_error.h"
#include "thread_state.h"
#include "workload.h"
#include "late_binding.h"
#include "outside_objects.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
using namespace vetro;
using namespace vetro::bench;
using Clock = std::chrono::steady_clock;
// Takes a copy, so the caller's order survives the sort. The vector must not be empty; 41 values
// give index 20, the true middle.
double Median(std::vector<double> v) { std::sort(v.begin(), v.end()); return v[v.size() / 2]; }
// Levels differ only in how Info is read: level 1 goes through the checking helpers, level 0 takes
// the dispatch pointer straight from the variant. The gap between the two is the price of those
// checks.
ScanOutcome PluginLike(Session* session, TestLog* log, int level) {
    ComPtr<ObjectSource> source; ComPtr<Project> project; ComPtr<Schema> schema; ComPtr<SystemDimensionHolder> holder;
    Check(session->get_ObjectSource(source.GetAddressOf())); Check(source->get_Project(project.GetAddressOf()));
    Check(project->get_Schema(schema.GetAddressOf())); Check(schema->get_SystemDimension(holder.GetAddressOf()));
    ComPtr<IDispatch> items; Check(holder.As(&items));
    long count = ToLong(GetByName(items.Get(), L"Count").get());
    ScanOutcome outcome;
    for (long position = 1; position <= count; ++position) {
        ComPtr<IDispatch> item;
        try {
            long argument = position;
            // Item is asked for through the default member with its position by reference;
            // positions start at 1. A Failure here skips the item, which then counts neither as
            // seen nor as dangling.
            Variant fetched = InvokeMember(items.Get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {ByRef(argument)});
            item = DispatchOf(fetched.get());
        } catch (const Failure&) { continue; }
        long typeCode = 0;
        ComPtr<ObjectInfo> record;
        // Both branches fetch Info twice, once for its Type and once for the record, so the number
        // of late-bound calls stays equal between levels.
        if (level >= 1) {
            Variant info = GetByName(Require(item.Get()), L"Info");
            typeCode = ToLong(GetByName(DispatchOf(info.get()).Get(), L"Type").get());
            Check(DispatchOf(GetByName(item.Get(), L"Info").get()).As(&record));
        } else {
            Variant info = GetByName(item.Get(), L"Info");
            Variant type = GetByName(V_DISPATCH(info.ptr()), L"Type");
            Check(VariantChangeType(type.ptr(), type.ptr(), 0, VT_I4));
            Check(V_DISPATCH(GetByName(item.Get(), L"Info").ptr())->QueryInterface(IID_PPV_ARGS(&record)));
        }
        (void)typeCode;
        Bstr name;
        // A failed call can leave an error object on the thread; clearing it keeps it from being
        // taken for the error of a later call.
        if (FAILED(record->get_Name(name.out()))) SetErrorInfo(0, nullptr);
        if (FAILED(record->Resolve(127, nullptr, 0, 0))) { SetErrorInfo(0, nullptr); ++outcome.dangling; }
        ++outcome.itemsSeen;
        std::wstring stepText(1, L' ');
        stepText += std::to_wstring(position + 1);
        // The text is a space and the next position, " 2" for the first item. The string is made
        // and freed for each item, so its cost is part of the timing.
        BSTR event = SysAllocStringLen(stepText.data(), static_cast<UINT>(stepText.size()));
        log->LogEvent(2, event);
        SysFreeString(event);
    }
    return outcome;
}

int ProfileMain() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        auto faults = std::make_shared<platform::FaultPlan>();
        platform::ScopedClassObject c(CLSID_cHostCollection, platform::HostCollectionStandIn::Creator(faults));
        platform::ScopedClassObject r(CLSID_cTestError, platform::TestErrorStandIn::Creator(faults));
        ComPtr<platform::LoggingServiceStandIn> logging = MakeObject<platform::LoggingServiceStandIn>();
        logging->DiscardLines(true);
        CurrentThread().loggingService = logging;
        ComPtr<NullTestLog> log = MakeObject<NullTestLog>();
        auto repo = MakeRepository(10000, 0);
        auto session = repo->OpenSession();
        const wchar_t* mode = _wgetenv(L"PROFILE");
        for (int i = 0; i < 60; ++i) {
            // A value starting with "a" profiles the plug-in; other values profile PluginLike at
            // level 1.
            if (mode[0] == L'a') { auto found = MakeObject<platform::HostCollectionStandIn>(); ScanWithPlugin(session.Get(), log.Get(), found.Get()); }
            else PluginLike(session.Get(), log.Get(), 1);
        }
        // The thread's slot outlives this block, so it has to let go of the service by hand before
        // CoUninitialize.
        CurrentThread().loggingService.Reset();
    }
    CoUninitialize();
    return 0;
}

int wmain() {
    if (_wgetenv(L"PROFILE")) return ProfileMain();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        auto faults = std::make_shared<platform::FaultPlan>();
        platform::ScopedClassObject c(CLSID_cHostCollection, platform::HostCollectionStandIn::Creator(faults));
        platform::ScopedClassObject r(CLSID_cTestError, platform::TestErrorStandIn::Creator(faults));
        ComPtr<platform::LoggingServiceStandIn> logging = MakeObject<platform::LoggingServiceStandIn>();
        logging->DiscardLines(true);
        CurrentThread().loggingService = logging;
        ComPtr<NullTestLog> log = MakeObject<NullTestLog>();
        for (auto [items, every] : {std::pair<size_t,size_t>{0, 0}, {10, 0}, {100, 0}, {300, 0}, {1000, 0}, {3000, 0}, {10000, 0}}) {
            auto repo = MakeRepository(items, every);
            auto session = repo->OpenSession();
            std::vector<double> a, b, ratio, c0, c1;
            for (int i = 0; i < 41; ++i) {
                double ta, tb;
                // The collection is made before the clock starts and released after it is read, so
                // neither is timed.
                auto runA = [&] { auto found = MakeObject<platform::HostCollectionStandIn>(); auto s = Clock::now(); ScanWithPlugin(session.Get(), log.Get(), found.Get()); return std::chrono::duration<double, std::micro>(Clock::now() - s).count(); };
                auto runB = [&] { auto s = Clock::now(); if (items) ScanFloor(session.Get(), log.Get()); return std::chrono::duration<double, std::micro>(Clock::now() - s).count(); };
                auto runC = [&](int level) { auto s = Clock::now(); PluginLike(session.Get(), log.Get(), level); return std::chrono::duration<double, std::micro>(Clock::now() - s).count(); };
                c0.push_back(runC(0)); c1.push_back(runC(1));
                // The order alternates from round to round, so that neither scan always finds the
                // caches as the other left them.
                if (i % 2) { ta = runA(); tb = runB(); } else { tb = runB(); ta = runA(); }
                a.push_back(ta); b.push_back(tb); ratio.push_back(tb > 0 ? ta / tb : 0);
            }
            // The last figure is the difference of two medians, not the median of the rounds'
            // differences: 900 and 850 print as 50.
            std::printf("items %5zu: plugin %8.0f us, floor %8.0f us, like1 %8.0f, plugin-like1 %6.0f us\n", items, Median(a), Median(b), Median(c1), Median(a) - Median(c1));
        }
        CurrentThread().loggingService.Reset();
    }
    CoUninitialize();
    return 0;
}
