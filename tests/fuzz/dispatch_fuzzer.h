// A seeded fuzzer of the plug-in's IDispatch, run against the objects of the registered
// PLOV204618.dll as a client creates them (CoCreateInstance of the collection, the test and
// the fix), with the outside services the plug-in creates offered as class objects of this
// process (the registry stand-in refuses every write, so no case changes the prefix).
//
// Oracle of every call: no crash (an argument array read past its end hits a guard page);
// the caller's arguments unchanged where the callee must not change them; this process's
// counted objects back to their reference count once the caller has freed what came back;
// a failure is one of kAllowedFailures, and DISP_E_EXCEPTION comes with EXCEPINFO filled.
// Oracle of every round: the plug-in's objects released, every object handed in is back to
// the fuzzer's one reference and the DLL's own DllCanUnloadNow says S_OK. Oracle of the run:
// the process's private bytes do not grow across rounds beyond a slack.
#pragma once

#include "com_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plov::testing {

struct FuzzSettings {
    uint64_t seed = 1;
    size_t calls = 3000;
    size_t callsPerRound = 100;
    size_t maxFailures = 10;  // the run stops after this many
};

// What a failing call may return: COM's own codes only. A member's own failure comes back
// as DISP_E_EXCEPTION.
bool IsAllowedFailure(HRESULT hr) noexcept;
std::wstring AllowedFailuresText();

// Runs settings.calls calls in rounds; every failed check is a test failure naming the
// round's seed, the call and its replay command.
void RunDispatchFuzz(const FuzzSettings& settings);

// The settings of this run: PLOV_FUZZ_SEED, PLOV_FUZZ_CALLS (environment) or
// --fuzz-seed=N, --fuzz-calls=N (command line, which wins), over the given defaults.
FuzzSettings SettingsFromCommandLine(FuzzSettings defaults);

}  // namespace plov::testing
