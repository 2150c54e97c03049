// Late binding through a stand-in's dispatch table: a member's failure reaches the caller
// with its number, source and description.
#include "automation_collection_standin.h"
#include "com_fixture.h"
#include "late_binding.h"
#include "recording_object.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

TEST(LateBinding, AMissingMemberRaisesTheLookupFailure) {
    ComPtr<platform::LoggingServiceStandIn> service = MakeObject<platform::LoggingServiceStandIn>();
    try {
        CallByName(service.Get(), L"NoSuchMember");
        // FAIL returns from the test instead of throwing a Failure, so the handler below does not
        // take it for the expected one.
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), DISP_E_UNKNOWNNAME);
    }
}

TEST(LateBinding, AMembersFailureArrivesWithItsTexts) {
    ComPtr<platform::LoggingServiceStandIn> service = MakeObject<platform::LoggingServiceStandIn>();
    service->FailInitialize(E_ACCESSDENIED);
    try {
        // The temporary Variants live until the end of the full expression, so the raw values
        // taken from them stay valid throughout the call.
        CallByName(service.Get(), L"Initialize", {Variant(L"App").get(), Variant(0L).get()});
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), E_ACCESSDENIED);
        EXPECT_EQ(failure.source(), L"LoggingService");
        EXPECT_EQ(failure.description(), L"Initialize refused");
    }
}

// A member's failure leaves Invoke as oleaut32's own ITypeInfo::Invoke reports one:
// DISP_E_EXCEPTION, with the failure in EXCEPINFO when given, else as error information.
TEST(LateBinding, AMembersFailureIsAnExceptionWithOrWithoutExcepinfo) {
    for (bool givesExcepinfo : {true, false}) {
        SCOPED_TRACE(givesExcepinfo ? "EXCEPINFO" : "no EXCEPINFO");
        auto faults = std::make_shared<platform::FaultPlan>();
        faults->Fail(L"Collection.Count", E_ACCESSDENIED, L"Count refused");
        ComPtr<platform::CollectionStandIn> collection = MakeObject<platform::CollectionStandIn>(faults);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        Variant result;
        EXCEPINFO exception = {};
        // Clears the thread's error object, so that whatever is found after Invoke was left by
        // this call and not by earlier code.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(collection->Invoke(MemberId(collection.Get(), L"Count"), IID_NULL, LOCALE_USER_DEFAULT,
                                     DISPATCH_PROPERTYGET, &none, result.out(), givesExcepinfo ? &exception : nullptr,
                                     nullptr),
                  DISP_E_EXCEPTION);
        ComPtr<IErrorInfo> info;
        // GetErrorInfo returns S_FALSE when there is no error object, and it takes the object off
        // the thread when there is one.
        const bool leftInformation = GetErrorInfo(0, info.GetAddressOf()) == S_OK && info;
        Bstr description;
        if (givesExcepinfo) {
            EXPECT_EQ(exception.scode, E_ACCESSDENIED);
            // The strings in EXCEPINFO belong to the caller. Attach takes each over; the source is
            // not compared, only freed with its temporary.
            description = Bstr::Attach(exception.bstrDescription);
            Bstr::Attach(exception.bstrSource);
            // The failure travels by one way only: with EXCEPINFO filled, no error object may be
            // left for a later call to mistake for its own.
            EXPECT_FALSE(leftInformation);
        } else {
            ASSERT_TRUE(leftInformation);
            info->GetDescription(description.out());
        }
        EXPECT_EQ(description.str(), L"Count refused");
    }
}

// A value of a type VariantCopy refuses is a failure of the copy, not an empty value.
TEST(LateBinding, AValueThatCannotBeCopiedRaises) {
    VARIANT unknownType = {};
    V_VT(&unknownType) = 0x7FFF;
    try {
        Variant copy(unknownType);
        FAIL() << "copied as type " << copy.vt();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), DISP_E_BADVARTYPE);
    }
}

// Arguments reach the member in the order given, however many there are: few of them
// are passed from the stack, more from the heap.
TEST(LateBinding, ArgumentsArriveInTheirOrderAtEveryCount) {
    for (long count : {0L, 1L, 8L, 9L, 20L}) {
        SCOPED_TRACE(count);
        ComPtr<platform::RecordingObject> target = MakeObject<platform::RecordingObject>(std::vector<std::wstring>{L"Take"});
        std::vector<Variant> values;
        // Each argument carries its position times ten, so a swapped, lost or repeated one shows
        // up as a wrong number.
        for (long n = 1; n <= count; ++n) values.emplace_back(n * 10);
        // Plain copies that own nothing; values must outlive them.
        std::vector<VARIANT> raw;
        for (const Variant& value : values) raw.push_back(value.get());
        // The length of a braced list is fixed when compiled, so each count needs a call written
        // out for it.
        switch (count) {
        case 0: CallByName(target->dispatch(), L"Take"); break;
        case 1: CallByName(target->dispatch(), L"Take", {raw[0]}); break;
        case 8: CallByName(target->dispatch(), L"Take", {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7]}); break;
        case 9:
            CallByName(target->dispatch(), L"Take", {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8]});
            break;
        // Stands for 20 alone. Another count added to the loop needs its own case, since this call
        // reads raw[0] to raw[19] whatever the count is.
        default:
            CallByName(target->dispatch(), L"Take",
                       {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10], raw[11],
                        raw[12], raw[13], raw[14], raw[15], raw[16], raw[17], raw[18], raw[19]});
        }
        ASSERT_EQ(target->calls().size(), 1u);
        const auto& arguments = target->calls()[0].arguments;
        ASSERT_EQ(arguments.size(), static_cast<size_t>(count));
        // DISPPARAMS holds arguments last first, but the recorded ones are expected in call order:
        // with 20 of them, arguments[0] is 10 and arguments[19] is 200.
        for (long n = 1; n <= count; ++n) EXPECT_EQ(ToLong(arguments[n - 1].value.get()), n * 10);
    }
}

// A reference that refers back to itself ends the look-through instead of looping.
TEST(LateBinding, AVariantReferringToItselfIsNoValue) {
    VARIANT self;
    V_VT(&self) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&self) = &self;
    // The result is still a reference, so code that uses Innermost cannot assume a plain value.
    // DispatchOf has to raise for it and IsNumber has to say no.
    EXPECT_EQ(V_VT(Innermost(&self)), VT_VARIANT | VT_BYREF);
    EXPECT_THROW(DispatchOf(self), Failure);
    EXPECT_FALSE(IsNumber(*Innermost(&self)));
}

// An IDispatch in the variant comes back as it is, with kept left null, so the pointer is good
// only while the variant holds it. An IUnknown has to be asked for IDispatch, and the reference
// that gives goes into kept, which the caller must hold while using the pointer.
TEST(LateBinding, ObjectInBorrowsAnIDispatchAndKeepsWhatItHadToAskFor) {
    ComPtr<platform::LoggingServiceStandIn> service = MakeObject<platform::LoggingServiceStandIn>();
    IDispatch* dispatch = service.Get();
    ComPtr<IDispatch> kept;
    Variant held(dispatch);
    EXPECT_EQ(ObjectIn(held.get(), kept), dispatch);
    EXPECT_EQ(kept.Get(), nullptr);
    Variant unknown(static_cast<IUnknown*>(dispatch));
    EXPECT_EQ(ObjectIn(unknown.get(), kept), dispatch);
    EXPECT_EQ(kept.Get(), dispatch);
    EXPECT_THROW(ObjectIn(Variant(5L).get(), kept), Failure);
    // A null IDispatch has an object's type but no object, so it is refused just as the number is.
    EXPECT_THROW(ObjectIn(Variant(static_cast<IDispatch*>(nullptr)).get(), kept), Failure);
}

TEST(LateBinding, AnOwnedValueBecomesALongInPlace) {
    EXPECT_EQ(ToLong(Variant(12L)), 12);
    EXPECT_EQ(ToLong(Variant(L"-7")), -7);
    // Conversion rounds to the nearest whole number instead of cutting off: 2.6 becomes 3, not 2.
    EXPECT_EQ(ToLong(Variant(2.6)), 3);
    EXPECT_THROW(ToLong(Variant(L"seven")), Failure);
}

TEST(LateBinding, ANonObjectIsNotATarget) {
    // Covers an empty value, a number, a text and an object type holding null; each must raise
    // here, before a caller could invoke through a null pointer.
    for (const Variant& value : {Variant(), Variant(5L), Variant(L"text"), Variant(static_cast<IDispatch*>(nullptr))}) {
        EXPECT_THROW(DispatchOf(value.get()), Failure);
    }
}

}  // namespace
}  // namespace plov::testing
