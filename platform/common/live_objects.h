// Live stand-in objects, per class: every stand-in object of a module is on one list of
// that module while it lives, so that a test can ask which stand-ins are still alive after
// a run and so find a reference that was never released.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vetro::platform {

struct LiveClassCount {
    std::wstring className;  // the object's dynamic class, e.g. "vetro::platform::HolderStandIn"
    size_t count = 0;

    bool operator==(const LiveClassCount& other) const {
        return className == other.className && count == other.count;
    }
};

// A base of every stand-in class: adds the object to the module's list while it lives.
// Linking needs no allocation, so counting costs nothing measurable on object creation.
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
};

// The classes with live objects in this module and how many of each, by class name. The
// class of an object is read when asked, so ask while no object is being made or destroyed
// in another thread.
std::vector<LiveClassCount> LiveStandIns();
size_t LiveStandInTotal() noexcept;
// "Class 2, Other 1": the live classes as one line; empty when none lives.
std::wstring DescribeLiveStandIns();

}  // namespace vetro::platform
