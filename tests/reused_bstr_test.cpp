// The kept text passed call after call: each lend leaves exactly the text asked for, of its
// length, whatever the lengths before it; a lend while the kept text is out is a text of its own.
#include "com_types.h"

#include <gmock/gmock.h>

#include <string>

namespace plov::testing {
namespace {

std::wstring TextOf(BSTR text) { return std::wstring(text, SysStringLen(text)); }

TEST(ReusedBstr, EachLendHoldsItsTextWhateverTheLengthsBefore) {
    ReusedBstr kept;
    const std::wstring texts[] = {L"12", L"Error: item 1 refers to an invalid object.", L"7", L"", L"Error: item 22.",
                                  L"Error: item 23."};
    for (const std::wstring& text : texts) {
        ReusedBstr::Lease lease = kept.Lend(text.data(), text.size());
        ASSERT_NE(lease.get(), nullptr);
        EXPECT_EQ(TextOf(lease.get()), text);
        EXPECT_EQ(lease.get()[text.size()], L'\0');
    }
    ReusedBstr::Lease joined = kept.LendJoined({L"Invalid Reference: ", L"", L"Error: item 5."});
    EXPECT_EQ(TextOf(joined.get()), L"Invalid Reference: Error: item 5.");
    EXPECT_EQ(joined.get()[SysStringLen(joined.get())], L'\0');
}

TEST(ReusedBstr, ALendWhileTheKeptTextIsOutIsATextOfItsOwn) {
    ReusedBstr kept;
    ReusedBstr::Lease outer = kept.Lend(L"outer", 5);
    {
        ReusedBstr::Lease inner = kept.LendJoined({L"inner ", L"call back"});
        EXPECT_FALSE(inner.kept());
        EXPECT_NE(inner.get(), outer.get());
        EXPECT_EQ(TextOf(inner.get()), L"inner call back");
    }
    EXPECT_TRUE(outer.kept());
    EXPECT_EQ(TextOf(outer.get()), L"outer");
}

TEST(ReusedBstr, WhatACalleeLeavesInTheKeptTextIsKeptAndReusedAfter) {
    ReusedBstr kept;
    {
        ReusedBstr::Lease lease = kept.Lend(L"abc", 3);
        // An [in, out] callee frees the text and leaves one of its own.
        SysFreeString(*lease.inout());
        *lease.inout() = SysAllocString(L"replaced by the callee");
    }
    ReusedBstr::Lease again = kept.Lend(L"next", 4);
    EXPECT_EQ(TextOf(again.get()), L"next");
}

}  // namespace
}  // namespace plov::testing
