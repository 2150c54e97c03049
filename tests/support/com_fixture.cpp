#include "com_fixture.h"

namespace vetro::testing {

void TracedTest::SetUp() {
    m_logging = MakeObject<platform::LoggingServiceStandIn>();
    CurrentThread().loggingService = m_logging;
}

void TracedTest::TearDown() {
    CurrentThread().loggingService.Reset();
    CurrentThread().pendingFailure = Failure();
    m_logging.Reset();
}

std::wstring EnterLine(const std::wstring& classLabel, const std::wstring& procedureLabel) {
    return L"[" + classLabel + L"][" + procedureLabel + L"] Function Enter";
}

std::wstring LeaveLine(const std::wstring& classLabel, const std::wstring& procedureLabel) {
    return L"[" + classLabel + L"][" + procedureLabel + L"] Function Leave";
}

std::string Narrow(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

}  // namespace vetro::testing
