// The host's TestLog: follows a scan's progress events on a progress bar and prints each
// problem text as it comes. Once the run is interrupted during a scan, or a write of the
// progress or of a problem has failed, every event is refused: the test stops at its next
// event, and the run tells why. Off a terminal, a scan's problem texts are written a
// batch at a time: the first of a test at once, then whenever enough of them are held or
// a moment has passed, and all that are left at the end of the test (or with the next
// other write to standard error, which so stays in order). A fix's events are not refused for an interrupt: the run
// stops between fixes, never inside one.
#pragma once

#include "console.h"
#include "failure.h"
#include "named_dispatch.h"
#include "progress_bar.h"

#include "vetro_test.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace plov::vetro {

class ConsoleTestLog final : public platform::NamedDispatchObject<TestLog> {
public:
    // The bar is drawn on errors only when it is a terminal; problem texts always go there.
    explicit ConsoleTestLog(const Output& errors);
    ~ConsoleTestLog() override;

    STDMETHODIMP LogEvent(long kind, BSTR text) override;

    // A test's scan begins: from here an interrupt stops it at its next event.
    void BeginTest() noexcept {
        m_scanning = true;
        m_problemWritten = false;
    }
    // Writes the problem texts held and takes the bar off the terminal at the end of a test.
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

    // Problem texts held at most this many bytes, or this long.
    static constexpr size_t kHeldBytes = 16 * 1024;
    static constexpr uint64_t kHeldMilliseconds = 250;

    const Output& m_errors;
    std::optional<ProgressBar> m_bar;
    std::optional<Failure> m_writeFailure;
    bool m_scanning = false;
    bool m_problemWritten = false;  // in this test
    uint64_t m_lastProblemWrite = 0;
};

}  // namespace plov::vetro
