// The test log stand-in: every event offered is kept in order, and refusals strike the
// chosen events, early-bound and by name.
#include "late_binding.h"
#include "standin_checks.h"
#include "test_log.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace plov::platform {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of LoggedEvent for failed matches to show events in this form.
void PrintTo(const LoggedEvent& event, std::ostream* out) {
    *out << "{" << event.kind << ", \"" << testing::Narrow(event.text) << "\"" << (event.refused ? ", refused" : "")
         << "}";
}

}  // namespace plov::platform

namespace plov::testing {
namespace {

using platform::LoggedEvent;
using platform::TestLogStandIn;
using ::testing::ElementsAre;

TEST(TestLog, KeepsEveryEventInOrderEarlyBoundAndByName) {
    ComPtr<TestLogStandIn> log = MakeObject<TestLogStandIn>();
    ComPtr<TestLog> contract;
    Check(log.As(&contract));
    Check(contract->LogEvent(3, Bstr(L" 5").get()));
    // The kind is passed as a short here, so this call also relies on it being converted before
    // the event is stored as 2.
    CallByName(log.Get(), L"LogEvent", {Variant(short{2}).get(), Variant(L" 1").get()});
    // A null text is accepted and kept as an empty one, as the last expected event shows.
    Check(contract->LogEvent(6, nullptr));
    EXPECT_THAT(log->events(), ElementsAre(LoggedEvent{3, L" 5"}, LoggedEvent{2, L" 1"}, LoggedEvent{6, L""}));
}

TEST(TestLog, RefusesTheChosenEventsAndMarksThem) {
    struct Case {
        const char* what;
        std::function<void(TestLogStandIn&)> plan;
        // One entry for each call of the loop below, in order; true means that call is refused.
        // The loop makes four calls, so a list of another length could not match.
        std::vector<bool> refused;
    } cases[] = {
        {"the 2nd", [](TestLogStandIn& log) { log.RefuseEvent(2, E_ABORT); }, {false, true, false, false}},
        {"from the 3rd on", [](TestLogStandIn& log) { log.RefuseFrom(3, E_ABORT); }, {false, false, true, true}},
        {"all", [](TestLogStandIn& log) { log.RefuseAll(E_ABORT); }, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<TestLogStandIn> log = MakeObject<TestLogStandIn>();
        c.plan(*log.Get());
        std::vector<bool> failed;
        for (long kind = 1; kind <= 4; ++kind) {
            HRESULT hr = log->LogEvent(kind, Bstr(L"text").get());
            EXPECT_TRUE(hr == S_OK || hr == E_ABORT) << std::hex << hr;
            failed.push_back(FAILED(hr));
        }
        EXPECT_EQ(failed, c.refused);
        std::vector<bool> marked;
        // Refused events stay in events() with their mark, and acceptedEvents() leaves them out.
        // For "the 2nd" the marks are false, true, false, false, and three events count as
        // accepted.
        for (const LoggedEvent& event : log->events()) marked.push_back(event.refused);
        EXPECT_EQ(marked, c.refused);
        EXPECT_EQ(log->acceptedEvents().size(), static_cast<size_t>(std::count(c.refused.begin(), c.refused.end(), false)));
    }
}

TEST(TestLog, ARefusalReachesALateBoundCallerWithItsText) {
    ComPtr<TestLogStandIn> log = MakeObject<TestLogStandIn>();
    log->RefuseAll(E_ABORT);
    // The failing HRESULT reaches a caller by name as a raised error, with both number and
    // description compared. The event is recorded all the same.
    ExpectSame(RaisedBy([&] { CallByName(log.Get(), L"LogEvent", {Variant(6L).get(), Variant(L"problem").get()}); }),
               {E_ABORT, L"The log refused the event"});
    EXPECT_THAT(log->events(), ElementsAre(LoggedEvent{6, L"problem", true}));
}

}  // namespace
}  // namespace plov::testing
