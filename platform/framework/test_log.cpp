/*
 * Keeps the events offered to a log, in order, whether a caller comes early-bound through LogEvent
 * or by name through InvokeMember. Both paths end in Record, which asks the fault plan whether the
 * event is refused. The Refuse methods only add rules to that plan, under the name that Record
 * hits.
 */
#include "test_log.h"

#include "late_binding.h"

namespace plov::platform {

namespace {

constexpr DISPID kDispLogEvent = 1;
constexpr const wchar_t* kLogEvent = L"TestLog.LogEvent";
constexpr const wchar_t* kRefusal = L"The log refused the event";

}  // namespace

TestLogStandIn::TestLogStandIn() : TestLogStandIn(std::make_shared<FaultPlan>()) {}

TestLogStandIn::TestLogStandIn(std::shared_ptr<FaultPlan> faults) : m_faults(std::move(faults)) {}

void TestLogStandIn::Record(long kind, std::wstring text) {
    // The event goes in marked as refused, because Hit leaves by an exception when a failure is
    // planned; only a normal return clears the mark. The hook therefore does not run for a refused
    // event.
    LoggedEvent& event = m_events.emplace_back(LoggedEvent{kind, std::move(text), true});
    m_faults->Hit(kLogEvent);
    event.refused = false;
    if (m_onEvent) m_onEvent(m_events);
}

STDMETHODIMP TestLogStandIn::LogEvent(long kind, BSTR text) {
    return Guard([&] { Record(kind, std::wstring(text ? text : L"", SysStringLen(text))); });
}

std::vector<LoggedEvent> TestLogStandIn::acceptedEvents() const {
    std::vector<LoggedEvent> accepted;
    for (const LoggedEvent& event : m_events) {
        if (!event.refused) accepted.push_back(event);
    }
    return accepted;
}

void TestLogStandIn::RefuseEvent(size_t n, HRESULT number) { m_faults->Fail(kLogEvent, number, kRefusal).AtCall(n); }

void TestLogStandIn::RefuseFrom(size_t n, HRESULT number) { m_faults->Fail(kLogEvent, number, kRefusal).FromCall(n); }

void TestLogStandIn::RefuseAll(HRESULT number) { m_faults->Fail(kLogEvent, number, kRefusal); }

const std::vector<DispatchMember>& TestLogStandIn::Members() const {
    static const std::vector<DispatchMember> members = {{L"LogEvent", kDispLogEvent}};
    return members;
}

HRESULT TestLogStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant&) {
    if (id != kDispLogEvent || !(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params.cArgs != 2) return DISP_E_BADPARAMCOUNT;
    // Both arguments are converted before Record stores anything.
    long eventKind = ToLong(*ArgumentAt(&params, 0));
    Record(eventKind, ToBstr(*ArgumentAt(&params, 1)).str());
    return S_OK;
}

}  // namespace plov::platform
