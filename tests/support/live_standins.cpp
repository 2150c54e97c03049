#include "live_standins.h"

#include "com_fixture.h"
#include "com_types.h"

#include <windows.h>

namespace plov::testing {

::testing::AssertionResult NoLiveStandIns() {
    // Uncounted objects would read as none alive.
    if (!platform::TestInstrumentationOn())
        return ::testing::AssertionFailure() << "the stand-ins' live objects are not counted: test instrumentation is off";
    const std::wstring live = platform::DescribeLiveStandIns();
    if (live.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "stand-in objects still alive: " << Narrow(live);
}

::testing::AssertionResult ModuleCanUnload(const std::wstring& moduleName) {
    // GetModuleHandleW takes no reference, so the check itself does not keep the DLL loaded.
    HMODULE module = GetModuleHandleW(moduleName.c_str());
    if (!module) return ::testing::AssertionSuccess();
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    using LiveObjects = HRESULT(STDAPICALLTYPE*)(BSTR*);
    auto canUnloadNow = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    if (!canUnloadNow) return ::testing::AssertionFailure() << Narrow(moduleName) << " exports no DllCanUnloadNow";
    const HRESULT answer = canUnloadNow();
    // Compared with S_OK rather than tested with SUCCEEDED, because the refusal S_FALSE is a
    // success code too.
    if (answer == S_OK) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << Narrow(moduleName) << " DllCanUnloadNow gives 0x" << std::hex << static_cast<unsigned long>(answer);
    // This export is optional: without it the failure still carries the answer of DllCanUnloadNow,
    // just no class names.
    auto liveObjects = reinterpret_cast<LiveObjects>(reinterpret_cast<void*>(GetProcAddress(module, "StandInLiveObjects")));
    if (liveObjects) {
        Bstr report;
        liveObjects(report.out());
        failure << "; alive: " << Narrow(report.str());
    }
    return failure;
}

}  // namespace plov::testing
