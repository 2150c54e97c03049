// Late binding through a stand-in's dispatch table: a member's failure reaches the caller
// with its number, source and description.
#include "com_fixture.h"
#include "late_binding.h"

#include <gmock/gmock.h>

namespace vetro::testing {
namespace {

TEST(LateBinding, AMissingMemberRaisesTheLookupFailure) {
    ComPtr<platform::LoggingServiceStandIn> service = MakeObject<platform::LoggingServiceStandIn>();
    try {
        CallByName(service.Get(), L"NoSuchMember");
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), DISP_E_UNKNOWNNAME);
    }
}

TEST(LateBinding, AMembersFailureArrivesWithItsTexts) {
    ComPtr<platform::LoggingServiceStandIn> service = MakeObject<platform::LoggingServiceStandIn>();
    service->FailInitialize(E_ACCESSDENIED);
    try {
        CallByName(service.Get(), L"Initialize", {Variant(L"App").get(), Variant(0L).get()});
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), E_ACCESSDENIED);
        EXPECT_EQ(failure.source(), L"LoggingService");
        EXPECT_EQ(failure.description(), L"Initialize refused");
    }
}

TEST(LateBinding, ANonObjectIsNotATarget) {
    for (const Variant& value : {Variant(), Variant(5L), Variant(L"text"), Variant(static_cast<IDispatch*>(nullptr))}) {
        EXPECT_THROW(DispatchOf(value.get()), Failure);
    }
}

}  // namespace
}  // namespace vetro::testing
