// Stand-in of the host's test log: keeps every event offered to it, in order, and can be
// told to refuse some of them.
#pragma once

#include "named_dispatch.h"
#include "standin_support.h"

#include "vetro_test.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plov::platform {

struct LoggedEvent {
    long kind;
    std::wstring text;
    bool refused = false;

    bool operator==(const LoggedEvent& other) const {
        return kind == other.kind && text == other.text && refused == other.refused;
    }
};

class TestLogStandIn final : public NamedDispatchObject<TestLog> {
public:
    TestLogStandIn();
    // LogEvent is planned and counted in faults as "TestLog.LogEvent".
    explicit TestLogStandIn(std::shared_ptr<FaultPlan> faults);

    // TestLog
    STDMETHODIMP LogEvent(long kind, BSTR text) override;

    // Every event offered, refused ones included and marked.
    const std::vector<LoggedEvent>& events() const noexcept { return m_events; }
    std::vector<LoggedEvent> acceptedEvents() const;
    void clear() noexcept { m_events.clear(); }

    // Refusals, counted from 1 over the events offered from now on.
    void RefuseEvent(size_t n, HRESULT number = E_FAIL);
    void RefuseFrom(size_t n, HRESULT number = E_FAIL);
    void RefuseAll(HRESULT number = E_FAIL);
    FaultPlan& faults() noexcept { return *m_faults; }
    // Runs after every accepted event, with the events so far; lets a test act in the
    // middle of a run.
    void OnEvent(std::function<void(const std::vector<LoggedEvent>&)> hook) { m_onEvent = std::move(hook); }

protected:
    const std::vector<DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void Record(long kind, std::wstring text);

    std::shared_ptr<FaultPlan> m_faults;
    std::vector<LoggedEvent> m_events;
    std::function<void(const std::vector<LoggedEvent>&)> m_onEvent;
};

}  // namespace plov::platform
