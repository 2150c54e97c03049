// Checks that a run released every stand-in object it made: in this program, and in a
// stand-in server DLL loaded into it.
#pragma once

#include "live_objects.h"

#include <gtest/gtest.h>

#include <string>

namespace plov::testing {

// Success when no stand-in object of this program lives; else names the live classes and
// their counts.
::testing::AssertionResult NoLiveStandIns();

// Success when the DLL of this name, loaded in this process, says through its own
// DllCanUnloadNow that it may be unloaded; a DLL that exports StandInLiveObjects also
// names its live classes on failure. A DLL that is not loaded has nothing alive.
::testing::AssertionResult ModuleCanUnload(const std::wstring& moduleName);

// A fixture member that checks, when it goes, that no stand-in object lives: declared as
// the fixture's first member, it checks after every later member and every member of a
// derived fixture has let go of its objects.
class LiveStandInCheck {
public:
    LiveStandInCheck() = default;
    LiveStandInCheck(const LiveStandInCheck&) = delete;
    LiveStandInCheck& operator=(const LiveStandInCheck&) = delete;
    ~LiveStandInCheck() { EXPECT_TRUE(NoLiveStandIns()); }
};

}  // namespace plov::testing
