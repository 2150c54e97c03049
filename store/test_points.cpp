/*
 * Lets a test crash, pause, fail or tune the process at a named point. One process-wide plan,
 * taken from the environment on first use or replaced by PlanTestPoint, holds a single action for
 * a single point. Callers pass their point's name, and a mismatch leaves them running as usual.
 */
#include "test_points.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace plov::store {

namespace {

struct Plan {
    std::string action;
    std::string point;
    unsigned long value = 1;
    unsigned long reached = 0;
};

// "crash:saved:3" gives action "crash", point "saved", value 3; without the second colon value
// stays 1, and without any colon the plan stays empty.
Plan Read(const std::string& setting) {
    Plan read;
    size_t first = setting.find(':');
    if (first == std::string::npos) return read;
    read.action = setting.substr(0, first);
    size_t second = setting.find(':', first + 1);
    read.point = setting.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) read.value = std::strtoul(setting.c_str() + second + 1, nullptr, 10);
    return read;
}

Plan& ThePlan() noexcept {
    static Plan plan = [] {
        char text[256];
        DWORD length = GetEnvironmentVariableA("VETRO_TEST_POINT", text, sizeof text);
        // A result of the buffer's size or more is the length needed, with text not filled.
        if (length == 0 || length >= sizeof text) return Plan();
        return Read(std::string(text, length));
    }();
    return plan;
}

// Counts a reach of the point when the plan is for it and this action.
bool Hit(const char* action, const char* point) noexcept {
    Plan& plan = ThePlan();
    if (plan.action != action || plan.point != point) return false;
    // Equality makes only the reach numbered value count: with 3, the first two and the fourth
    // return false.
    return ++plan.reached == plan.value;
}

}  // namespace

void CrashNow() noexcept { TerminateProcess(GetCurrentProcess(), 99); for (;;) Sleep(1000); }

bool CrashesAt(const char* point) noexcept { return Hit("crash", point); }

bool PowerCutAt(const char* point) noexcept { return Hit("powercut", point); }

void ReachPoint(const char* point) noexcept {
    Plan& plan = ThePlan();
    if (plan.point != point) return;
    if (plan.action == "pause") {
        // Here value is milliseconds, and reaches are not counted.
        Sleep(plan.value);
    } else if (Hit("crash", point)) {
        CrashNow();
    }
}

// The new plan's count starts at 0 again.
void PlanTestPoint(const std::string& setting) { ThePlan() = Read(setting); }

bool WriteFailsAt(const char* point) noexcept { return Hit("diskfull", point); }

unsigned long TestSetting(const char* setting, unsigned long value) noexcept {
    const Plan& plan = ThePlan();
    // A planned 0 leaves the caller's default in force.
    return plan.action == "set" && plan.point == setting && plan.value > 0 ? plan.value : value;
}

}  // namespace plov::store
