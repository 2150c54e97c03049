// The host's TestLog: on a terminal, follows a scan's progress events on a progress bar and
// prints each problem text as it comes. Off a terminal (a CI log, a file) it prints
// nothing: the report on standard output holds every problem, and a log that takes both
// streams would hold each twice. Once the run is interrupted during a scan, or a write of
// the progress or of a problem has failed, every event is refused: the test stops at its
// next event, and the run tells why. A fix's events are not refused for an interrupt: the
// run stops between fixes, never inside one.
#pragma once

#include "console.h"
#include "failure.h"
#include "named_dispatch.h"
#include "progress_bar.h"

#include "vetro_test.h"

#include <optional>
#include <utility>

namespace plov::vetro {

class ConsoleTestLog final : public platform::NamedDispatchObject<TestLog> {
public:
    // The bar and the problem texts are shown only when errors is a terminal, and not quiet.
    ConsoleTestLog(const Output& errors, bool quiet);
    ~ConsoleTestLog() override;

    STDMETHODIMP LogEvent(long kind, BSTR text) override;

    // A test's scan begins: from here an interrupt stops it at its next event.
    void BeginTest() noexcept { m_scanning = true; }
    // Takes the bar off the terminal at the end of a test.
    void EndOfTest();
    // The write to standard error that failed during the test, if one did.
    std::optional<Failure> TakeWriteFailure() { return std::exchange(m_writeFailure, std::nullopt); }

protected:
    const std::vector<platform::DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    void Receive(long kind, std::wstring_view text);
    void Show(long kind, std::wstring_view text);
    void ShowProblem(std::wstring_view text);

    const Output& m_errors;
    std::optional<ProgressBar> m_bar;
    std::optional<Failure> m_writeFailure;
    bool m_scanning = false;
};

}  // namespace plov::vetro
