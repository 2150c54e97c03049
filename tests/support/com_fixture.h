// Test fixtures: a single-threaded apartment per test program, and a logging stand-in
// installed as the thread's logging service.
#pragma once

#include "logging_service.h"
#include "thread_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plov::testing {

// A test with its own logging stand-in in this thread's module state; removed afterwards.
class TracedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    platform::LoggingServiceStandIn& logging() { return *m_logging.Get(); }
    std::vector<std::wstring> traceLines() const { return m_logging->lines(); }

private:
    ComPtr<platform::LoggingServiceStandIn> m_logging;
};

// The Enter and Leave lines of a traced member.
std::wstring EnterLine(const std::wstring& classLabel, const std::wstring& procedureLabel);
std::wstring LeaveLine(const std::wstring& classLabel, const std::wstring& procedureLabel);

std::string Narrow(const std::wstring& text);

}  // namespace plov::testing
