/*
 * Compares decimal text, appended to wide and narrow strings or made alone, with what
 * std::to_wstring and std::to_string give.
 */
#include "decimal_text.h"

#include <gmock/gmock.h>

#include <climits>

namespace plov::testing {
namespace {

TEST(DecimalText, AppendsWhatTheStandardLibraryWrites) {
    // LLONG_MIN is the hard case: its magnitude does not fit in long long.
    for (long long value : {0LL, 7LL, -1LL, 10LL, 99LL, 100LL, -1000LL, 2147483647LL, static_cast<long long>(LONG_MIN),
                            4294967296LL, LLONG_MAX, LLONG_MIN}) {
        std::wstring wide = L"step";
        AppendDecimal(wide, value);
        EXPECT_EQ(wide, L"step" + std::to_wstring(value));
        std::string narrow = "n=";
        AppendDecimal(narrow, value);
        EXPECT_EQ(narrow, "n=" + std::to_string(value));
        EXPECT_EQ(DecimalText(value), std::to_wstring(value));
    }
}

}  // namespace
}  // namespace plov::testing
