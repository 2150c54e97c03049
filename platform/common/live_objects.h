// Live stand-in objects, per class: every stand-in object of a module is on one list of
// that module while it lives, so that a test can ask which stand-ins are still alive after
// a run and so find a reference that was never released.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plov::platform {

struct LiveClassCount {
    std::wstring className;  // the object's dynamic class, e.g. "plov::platform::HolderStandIn"
    size_t count = 0;

    bool operator==(const LiveClassCount& other) const {
        return className == other.className && count == other.count;
    }
};

// Test instrumentation of this module's stand-ins: the live-object list, and the counting
// of every call into fault plans (FaultPlan). Off in a user's run, where it costs one test
// of this flag per object or call; a test program turns it on at its start, before it makes
// any stand-in, and the variable VETRO_TEST_INSTRUMENTATION=1 turns it on for a module (a
// stand-in DLL, a program a test starts) when the module is loaded.
bool TestInstrumentationOn() noexcept;
// Also sets the variable, for the modules loaded and the programs started from now on.
void EnableTestInstrumentation(bool on = true) noexcept;

// A base of every stand-in class: while instrumentation is on, adds the object to the
// module's list while it lives. Linking needs no allocation.
class LiveStandIn {
public:
    LiveStandIn(const LiveStandIn&) = delete;
    LiveStandIn& operator=(const LiveStandIn&) = delete;

protected:
    LiveStandIn() noexcept;
    virtual ~LiveStandIn();

private:
    friend std::vector<LiveClassCount> LiveStandIns();
    friend size_t LiveStandInTotal() noexcept;

    LiveStandIn* m_previous = nullptr;
    LiveStandIn* m_next = nullptr;
    bool m_listed = false;
};

// The classes with live objects in this module and how many of each, by class name (only
// the objects made while instrumentation was on). The
// class of an object is read when asked, so ask while no object is being made or destroyed
// in another thread.
std::vector<LiveClassCount> LiveStandIns();
size_t LiveStandInTotal() noexcept;
// "Class 2, Other 1": the live classes as one line; empty when none lives.
std::wstring DescribeLiveStandIns();

}  // namespace plov::platform
