#include "test_points.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plov {

namespace {

struct Plan {
    std::string action;
    std::string point;
    unsigned long value = 1;
    unsigned long reached = 0;
    std::string file;  // the plan holds only in the run of this file; empty: in every run
};

// The file name (its last part) of the repository being run, for plans made for one file.
std::string& CurrentFile() noexcept {
    static std::string file;
    return file;
}

bool Holds(const Plan& plan) noexcept { return plan.file.empty() || plan.file == CurrentFile(); }

Plan Read(std::string setting) {
    Plan read;
    if (const size_t at = setting.rfind('@'); at != std::string::npos) {
        read.file = setting.substr(at + 1);
        setting.resize(at);
    }
    size_t first = setting.find(':');
    if (first == std::string::npos) return read;
    read.action = setting.substr(0, first);
    size_t second = setting.find(':', first + 1);
    read.point = setting.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) read.value = std::strtoul(setting.c_str() + second + 1, nullptr, 10);
    return read;
}

// The plans, as VETRO_TEST_POINT gives them: one, or several separated by commas.
std::vector<Plan> ReadAll(const std::string& settings) {
    std::vector<Plan> plans;
    size_t begin = 0;
    while (begin <= settings.size()) {
        size_t comma = settings.find(',', begin);
        if (comma == std::string::npos) comma = settings.size();
        Plan plan = Read(settings.substr(begin, comma - begin));
        if (!plan.action.empty()) plans.push_back(std::move(plan));
        begin = comma + 1;
    }
    return plans;
}

std::vector<Plan>& ThePlans() noexcept {
    static std::vector<Plan> plans = [] {
        char text[256];
        DWORD length = GetEnvironmentVariableA("VETRO_TEST_POINT", text, sizeof text);
        if (length == 0 || length >= sizeof text) return std::vector<Plan>();
        return ReadAll(std::string(text, length));
    }();
    return plans;
}

// Counts a reach of the point by the plan for it and this action, if there is one.
bool Hit(const char* action, const char* point) noexcept {
    for (Plan& plan : ThePlans()) {
        if (plan.action == action && plan.point == point && Holds(plan)) return ++plan.reached == plan.value;
    }
    return false;
}

}  // namespace

void CrashNow() noexcept { TerminateProcess(GetCurrentProcess(), 99); for (;;) Sleep(1000); }

bool CrashesAt(const char* point) noexcept { return Hit("crash", point); }

bool PowerCutAt(const char* point) noexcept { return Hit("powercut", point); }

void ReachPoint(const char* point) noexcept {
    for (const Plan& plan : ThePlans()) {
        if (plan.action == "pause" && plan.point == point && Holds(plan)) Sleep(plan.value);
        if (plan.action == "tell" && plan.point == point && Holds(plan)) {
            const std::string line = std::string("vetro test point: ") + point + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        }
    }
    if (Hit("crash", point)) CrashNow();
}

void PlanTestPoint(const std::string& setting) { ThePlans() = ReadAll(setting); }

void SetTestPointFile(const std::wstring& repositoryPath) {
    const size_t slash = repositoryPath.find_last_of(L"\\/:");
    const std::wstring name = slash == std::wstring::npos ? repositoryPath : repositoryPath.substr(slash + 1);
    // Plans name files in ASCII; a name of other characters matches none.
    std::string narrow;
    for (wchar_t c : name) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    CurrentFile() = narrow;
}

bool WriteFailsAt(const char* point) noexcept { return Hit("diskfull", point); }

unsigned long TestSetting(const char* setting, unsigned long value) noexcept {
    for (const Plan& plan : ThePlans()) {
        if (plan.action == "set" && plan.point == setting && plan.value > 0) return plan.value;
    }
    return value;
}

}  // namespace plov
