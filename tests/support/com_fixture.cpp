#include "com_fixture.h"

#include "utf8.h"

namespace plov::testing {

void TracedTest::SetUp() {
    m_logging = MakeObject<platform::LoggingServiceStandIn>();
    CurrentThread().loggingService = m_logging;
}

void TracedTest::TearDown() {
    CurrentThread().loggingService.Reset();
    // A failure left pending here would still be set for the next test on this thread.
    CurrentThread().pendingFailure = Failure();
    m_logging.Reset();
}

std::wstring EnterLine(const std::wstring& classLabel, const std::wstring& procedureLabel) {
    return L"[" + classLabel + L"][" + procedureLabel + L"] Function Enter";
}

std::wstring LeaveLine(const std::wstring& classLabel, const std::wstring& procedureLabel) {
    return L"[" + classLabel + L"][" + procedureLabel + L"] Function Leave";
}

std::string Narrow(const std::wstring& text) { return text::ToUtf8(text); }

}  // namespace plov::testing
