// Checks shared by the stand-in tests: how a failure looks to an early-bound caller
// (HRESULT plus error information) and to a late-bound one (a raised Failure).
#pragma once

#include "com_fixture.h"
#include "failure.h"

#include <gtest/gtest.h>

#include <string>

namespace plov::testing {

struct ExpectedFailure {
    // Any integer type, so that automation numbers can be written as they are printed.
    template <class Number>
    ExpectedFailure(Number code, std::wstring text = {}) : number(static_cast<HRESULT>(code)), description(std::move(text)) {}

    HRESULT number;
    std::wstring description;  // empty: not checked
};

// The failure an early-bound call left: its HRESULT and the error information it set.
inline Failure FailureOf(HRESULT hr) {
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    return FailureFromHresult(hr);
}

// Runs a late-bound call that is to fail and gives what it raised.
template <class Call>
Failure RaisedBy(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure raised";
    return Failure();
}

inline void ExpectSame(const Failure& failure, const ExpectedFailure& expected) {
    EXPECT_EQ(failure.number(), expected.number) << std::hex << failure.number();
    if (!expected.description.empty()) {
        EXPECT_EQ(failure.description(), expected.description);
    }
}

}  // namespace plov::testing
