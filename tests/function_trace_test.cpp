// The trace frame: its lines, its error path, and a failing trace line escaping as a
// failed call with error information.
#include "com_fixture.h"
#include "function_trace.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using ::testing::ElementsAre;

// The class and member label that fill %1 and %2 of the trace formats.
constexpr TraceLabels kLabels = {L"cSample", L"Sample"};

class FunctionTraceTest : public TracedTest {};

// A service that meddles with what it takes [in, out]: it writes over the first label of
// the array and puts another format in place of the one given, after passing the line on
// as given. On its first line it also makes a traced call from inside the call.
class MeddlingService final : public platform::EarlyBoundObject<ILoggingService> {
public:
    explicit MeddlingService(ComPtr<platform::LoggingServiceStandIn> lines) : m_lines(std::move(lines)) {}

    STDMETHODIMP Trace(long level, BSTR* format, SAFEARRAY** args) override {
        HRESULT hr = m_lines->Trace(level, format, args);
        // The flag is set before the nested call. That call traces through the thread's service,
        // which is this object, so setting it afterwards would recurse without end.
        if (!m_calledBack) {
            m_calledBack = true;
            FunctionTrace({L"cInner", L"CalledBack"}, [] {});
        }
        VARIANT* elements = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(*args, reinterpret_cast<void**>(&elements)))) {
            // Changes the first character of the first label in place, turning "cSample" into
            // "XSample" in any string that a later line might reuse.
            V_BSTR(&elements[0])[0] = L'X';
            SafeArrayUnaccessData(*args);
        }
        // For an [in, out] BSTR the callee frees the old string and allocates the new one, which
        // the caller then owns.
        SysFreeString(*format);
        *format = SysAllocString(L"replaced");
        return hr;
    }
    STDMETHODIMP Initialize(BSTR, long) override { return S_OK; }

private:
    ComPtr<platform::LoggingServiceStandIn> m_lines;
    bool m_calledBack = false;
};

TEST_F(FunctionTraceTest, WritesEnterAndLeaveAroundTheBody) {
    int result = 0;
    HRESULT hr = FunctionTrace(kLabels, [&] { result = 1; });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(result, 1);
    ASSERT_THAT(traceLines(), ElementsAre(L"[cSample][Sample] Function Enter", L"[cSample][Sample] Function Leave"));
    // Format and labels reach the service separately; the filled-in text compared above is put
    // together on the receiving side.
    for (const platform::TraceCall& call : logging().calls()) {
        EXPECT_EQ(call.level, 32);
        EXPECT_THAT(call.arguments, ElementsAre(L"cSample", L"Sample"));
    }
    EXPECT_EQ(logging().calls()[0].format, L"[%1][%2] Function Enter");
}

// A failure in the body ends up in the trace alone: the caller gets S_OK, and the result keeps its
// 3 because the throw comes before the assignment.
TEST_F(FunctionTraceTest, TurnsAFailureInTheBodyIntoOneErrorLine) {
    int result = 3;
    HRESULT hr = FunctionTrace(kLabels, [&] {
        throw Failure(438, L"Target", L"Object doesn't support this property or method");
        result = 1;
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(result, 3);
    ASSERT_THAT(traceLines(), ElementsAre(L"[cSample][Sample] Function Enter",
                                          L"Error found: 438 Object doesn't support this property or method ",
                                          L"[cSample][Sample] Function Leave"));
    // The error line shows no labels in its text, yet they are still passed as its arguments.
    EXPECT_THAT(logging().calls()[1].arguments, ElementsAre(L"cSample", L"Sample"));
}

TEST_F(FunctionTraceTest, AFailingHresultCarriesTheCalleesErrorInformation) {
    HRESULT hr = FunctionTrace(kLabels, [&] {
        // Stores the description as the thread's COM error information, as a failing callee would.
        // Check then picks it up, so the order of the two lines matters.
        Failure(E_ACCESSDENIED, L"Repository", L"The holder is locked").ReportToCaller();
        Check(E_ACCESSDENIED);
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(traceLines().at(1), L"Error found: " + std::to_wstring(static_cast<long>(E_ACCESSDENIED)) +
                                      L" The holder is locked ");
}

// The body is skipped and the result stays 3, but the error and Leave lines are still written and
// the call gives S_OK.
TEST_F(FunctionTraceTest, AFailingEnterLineTakesTheErrorPath) {
    logging().FailTraceCall(0, E_FAIL);
    int result = 3;
    HRESULT hr = FunctionTrace(kLabels, [&] { result = 1; });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(result, 3);
    EXPECT_THAT(traceLines(), ElementsAre(L"Error found: -2147467259 Trace refused ", L"[cSample][Sample] Function Leave"));
}

TEST_F(FunctionTraceTest, AFailingOwnLineEscapesAsAFailedCallWithErrorInformation) {
    struct Case {
        size_t failingCall;
        bool bodyFails;
    };
    // Calls count from 0, the Enter line. Call 1 is the Leave line after a good body but the error
    // line after a failing one, where Leave becomes call 2.
    for (Case c : {Case{1, false}, Case{1, true}, Case{2, true}}) {
        SCOPED_TRACE(c.failingCall);
        // A fresh service for each case starts the count of trace calls again at 0.
        ComPtr<platform::LoggingServiceStandIn> service = MakeObject<platform::LoggingServiceStandIn>();
        CurrentThread().loggingService = service;
        service->FailTraceCall(c.failingCall, E_ACCESSDENIED);
        HRESULT hr = FunctionTrace(kLabels, [&] {
            if (c.bodyFails) Raise(kErrOverflow);
        });
        EXPECT_EQ(hr, E_ACCESSDENIED);
        ComPtr<IErrorInfo> info;
        // GetErrorInfo gives S_FALSE when the thread has no error object, so S_OK proves that one
        // was set. It also clears it, leaving nothing for the next case.
        ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
        Bstr description;
        info->GetDescription(description.out());
        EXPECT_EQ(description.str(), L"Trace refused");
    }
}

TEST_F(FunctionTraceTest, EveryLineCarriesItsOwnTextsWhateverTheServiceDidWithTheLastOnes) {
    ComPtr<platform::LoggingServiceStandIn> lines = MakeObject<platform::LoggingServiceStandIn>();
    CurrentThread().loggingService = MakeObject<MeddlingService>(lines);
    constexpr TraceLabels kOther = {L"cSample", L"Other"};
    // The second round would show texts damaged in the first if they were kept between calls. Four
    // traced calls and one nested call make ten lines.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(FunctionTrace(kLabels, [] {}), S_OK);
        EXPECT_EQ(FunctionTrace(kOther, [] {}), S_OK);
    }
    EXPECT_THAT(lines->lines(),
                ElementsAre(L"[cSample][Sample] Function Enter", L"[cInner][CalledBack] Function Enter",
                            L"[cInner][CalledBack] Function Leave", L"[cSample][Sample] Function Leave",
                            L"[cSample][Other] Function Enter", L"[cSample][Other] Function Leave",
                            L"[cSample][Sample] Function Enter", L"[cSample][Sample] Function Leave",
                            L"[cSample][Other] Function Enter", L"[cSample][Other] Function Leave"));
}

// The Enter line fails and, without a service, the error line cannot be written either. The
// failure therefore escapes, unlike a single refused Enter line, which ends in S_OK.
TEST_F(FunctionTraceTest, WithoutALoggingServiceEveryTracedMemberFails) {
    CurrentThread().loggingService.Reset();
    bool ran = false;
    HRESULT hr = FunctionTrace(kLabels, [&] { ran = true; });
    EXPECT_EQ(hr, kErrObjectNotSet);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace plov::testing
