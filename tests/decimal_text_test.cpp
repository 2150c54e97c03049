#include "decimal_text.h"

#include <gmock/gmock.h>

#include <climits>

namespace plov::testing {
namespace {

TEST(DecimalText, AppendsWhatTheStandardLibraryWrites) {
    for (long value : {0L, 7L, -1L, 10L, 99L, 100L, -1000L, 2147483647L, LONG_MIN}) {
        std::wstring text = L"step";
        AppendDecimal(text, value);
        EXPECT_EQ(text, L"step" + std::to_wstring(value));
    }
}

}  // namespace
}  // namespace plov::testing
