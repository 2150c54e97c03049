// The fuzz run of the plug-in's IDispatch (see dispatch_fuzzer.h for what each call is
// checked for). CTest runs it short with a fixed seed; a longer run names its own:
//
//   dispatch_fuzz_tests --gtest_filter=DispatchFuzz.* --fuzz-calls=200000 --fuzz-seed=0x1234
//
// or through the environment, PLOV_FUZZ_CALLS and PLOV_FUZZ_SEED (the command line wins).
// A failure names the run seed, the round, the call and the replay command.
#include "dispatch_fuzzer.h"

#include <gtest/gtest.h>

namespace plov::testing {
namespace {

TEST(DispatchFuzz, RandomCallsOnEveryMemberKeepTheirContract) {
    FuzzSettings defaults;
    defaults.seed = 0x5EED2026;
    defaults.calls = 4000;
    RunDispatchFuzz(SettingsFromCommandLine(defaults));
}

}  // namespace
}  // namespace plov::testing
