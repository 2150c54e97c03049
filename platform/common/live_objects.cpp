#include "live_objects.h"

#include <windows.h>

#include <map>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace vetro::platform {

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
LiveStandIn* g_first = nullptr;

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
    std::free(readable);
#else
    for (const char* prefix : {"class ", "struct "}) {
        if (name.rfind(prefix, 0) == 0) name.erase(0, std::char_traits<char>::length(prefix));
    }
#endif
    return std::wstring(name.begin(), name.end());  // type names are plain ASCII
}

}  // namespace

LiveStandIn::LiveStandIn() noexcept {
    ExclusiveLock lock;
    m_next = g_first;
    if (g_first) g_first->m_previous = this;
    g_first = this;
}

LiveStandIn::~LiveStandIn() {
    ExclusiveLock lock;
    if (m_previous) m_previous->m_next = m_next;
    else g_first = m_next;
    if (m_next) m_next->m_previous = m_previous;
}

std::vector<LiveClassCount> LiveStandIns() {
    std::map<std::wstring, size_t> counts;
    {
        ExclusiveLock lock;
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

}  // namespace vetro::platform
