/*
 * Keeps a module's live objects on a doubly linked list headed by g_first: the constructor links
 * an object at the front, the destructor takes it out and the queries walk it, with g_lock held
 * for each. Whether an object joins is settled once, at construction, by g_instrumented. That flag
 * is read without the lock, so set it before other threads make objects.
 */
#include "live_objects.h"

#include <windows.h>

#include <map>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace plov::platform {

namespace {

constexpr const wchar_t* kInstrumentationVariable = L"VETRO_TEST_INSTRUMENTATION";

SRWLOCK g_lock = SRWLOCK_INIT;
LiveStandIn* g_first = nullptr;

bool InstrumentationAsked() noexcept {
    wchar_t value[4] = {};
    // An unset variable gives 0 and a value too long for the buffer gives the size it would need,
    // so exactly "1" passes.
    const DWORD length = GetEnvironmentVariableW(kInstrumentationVariable, value, 4);
    return length == 1 && value[0] == L'1';
}

bool g_instrumented = InstrumentationAsked();

class ExclusiveLock {
public:
    ExclusiveLock() noexcept { AcquireSRWLockExclusive(&g_lock); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&g_lock); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
};

std::wstring ClassNameOf(const std::type_info& type) {
    std::string name = type.name();
#if defined(__GNUC__)
    int status = 0;
    char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && readable) name = readable;
    // The readable name is a malloc buffer owned here; on failure it is null, which free accepts,
    // and the mangled name stays.
    std::free(readable);
#else
    for (const char* prefix : {"class ", "struct "}) {
        if (name.rfind(prefix, 0) == 0) name.erase(0, std::char_traits<char>::length(prefix));
    }
#endif
    return std::wstring(name.begin(), name.end());  // type names are plain ASCII
}

}  // namespace

bool TestInstrumentationOn() noexcept { return g_instrumented; }

void EnableTestInstrumentation(bool on) noexcept {
    g_instrumented = on;
    // Null deletes the variable rather than emptying it.
    SetEnvironmentVariableW(kInstrumentationVariable, on ? L"1" : nullptr);
}

LiveStandIn::LiveStandIn() noexcept {
    if (!g_instrumented) return;
    ExclusiveLock lock;
    m_next = g_first;
    if (g_first) g_first->m_previous = this;
    g_first = this;
    m_listed = true;
}

LiveStandIn::~LiveStandIn() {
    // m_listed decides, not the present flag: an object linked before instrumentation was turned
    // off must still leave the list, or its neighbours would keep pointing at it.
    if (!m_listed) return;
    ExclusiveLock lock;
    if (m_previous) m_previous->m_next = m_next;
    else g_first = m_next;
    if (m_next) m_next->m_previous = m_previous;
}

std::vector<LiveClassCount> LiveStandIns() {
    std::map<std::wstring, size_t> counts;
    {
        ExclusiveLock lock;
        // LiveStandIn is polymorphic, so typeid gives the dynamic class here.
        for (LiveStandIn* object = g_first; object; object = object->m_next) ++counts[ClassNameOf(typeid(*object))];
    }
    std::vector<LiveClassCount> live;
    for (auto& [className, count] : counts) live.push_back({className, count});
    return live;
}

size_t LiveStandInTotal() noexcept {
    ExclusiveLock lock;
    size_t total = 0;
    for (LiveStandIn* object = g_first; object; object = object->m_next) ++total;
    return total;
}

std::wstring DescribeLiveStandIns() {
    std::wstring text;
    for (const LiveClassCount& live : LiveStandIns()) {
        if (!text.empty()) text += L", ";
        text += live.className + L" " + std::to_wstring(live.count);
    }
    return text;
}

}  // namespace plov::platform
