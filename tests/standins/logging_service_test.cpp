// The logging service stand-in takes a trace line only in the form the service it stands
// for takes it: the level 32, a label array of one dimension of VARIANT with bounds 0 to 1
// and text in both elements. Anything else is refused, early-bound and by name.
#include "late_binding.h"
#include "logging_service.h"
#include "standin_checks.h"

#include <gmock/gmock.h>

#include <functional>
#include <utility>

namespace plov::testing {
namespace {

using platform::LoggingServiceStandIn;
using platform::kErrInvalidCall;
using platform::kErrSubscript;
using platform::kErrTypeMismatch;
using ::testing::ElementsAre;

// %1 and %2 take the labels at index 0 and 1, so the labels cSample and Sample give
// "[cSample][Sample] Function Enter".
constexpr const wchar_t* kFormat = L"[%1][%2] Function Enter";

// A one-dimensional array of type vt with the given bounds, its elements made by element.
SafeArray LabelArray(VARTYPE vt, LONG lower, ULONG count, const std::function<Variant(LONG)>& element) {
    SafeArray array(SafeArrayCreateVector(vt, lower, count));
    // The loop runs over the array's own indexes, not from zero: lower 1 and count 2 fill elements
    // 1 and 2.
    for (LONG index = lower; index < lower + static_cast<LONG>(count); ++index) {
        Variant value = element(index);
        // SafeArrayPutElement wants the address of a VARIANT but, for VT_BSTR, the BSTR itself and
        // not its address, hence the two branches. It stores a copy either way, so value may be
        // freed at the end of each round.
        if (vt == VT_VARIANT) Check(SafeArrayPutElement(array.get(), &index, value.ptr()));
        else Check(SafeArrayPutElement(array.get(), &index, V_BSTR(value.ptr())));
    }
    return array;
}

// Gives text for any index, so an array with bounds 1 to 2 holds "Sample" and "Extra" and is
// refused for its bounds alone, not for what it contains.
Variant Label(LONG index) { return Variant(index == 0 ? L"cSample" : index == 1 ? L"Sample" : L"Extra"); }

// The service takes the format and the array by address, so both need to be variables. The result
// is returned unchecked, because refusals are what most callers' cases look for.
HRESULT Trace(LoggingServiceStandIn& service, long level, SafeArray& labels) {
    Bstr format(kFormat);
    return service.Trace(level, format.inout(), labels.inout());
}

TEST(LoggingService, TakesTheLineOfTheFrameAndRefusesEveryOtherForm) {
    struct Case {
        const char* label;
        long level;
        // A function and not a finished array, so each case builds its own array only when it
        // runs.
        std::function<SafeArray()> labels;
        HRESULT refusal;  // S_OK: taken
    };
    // The first row is the accepted form. Among the others, a wrong number of dimensions or wrong
    // bounds gives a subscript error, a wrong element type a type mismatch, and a wrong level or
    // no array at all an invalid call.
    const Case cases[] = {
        {"bounds 0 to 1, text", 32, [] { return LabelArray(VT_VARIANT, 0, 2, Label); }, S_OK},
        {"bounds 1 to 2", 32, [] { return LabelArray(VT_VARIANT, 1, 2, Label); }, kErrSubscript},
        {"bounds 0 to 2", 32, [] { return LabelArray(VT_VARIANT, 0, 3, Label); }, kErrSubscript},
        {"one element", 32, [] { return LabelArray(VT_VARIANT, 0, 1, Label); }, kErrSubscript},
        {"two dimensions", 32,
         [] {
             // Each bound is a count followed by a lower limit, so this is 0 to 1 by 0 to 0, two
             // elements in all. They are left empty, yet the expected error is the subscript one:
             // the shape is judged before the contents.
             SAFEARRAYBOUND bounds[2] = {{2, 0}, {1, 0}};
             return SafeArray(SafeArrayCreate(VT_VARIANT, 2, bounds));
         },
         kErrSubscript},
        {"an array of text, not of variants", 32, [] { return LabelArray(VT_BSTR, 0, 2, Label); }, kErrTypeMismatch},
        {"a number among the labels", 32,
         [] { return LabelArray(VT_VARIANT, 0, 2, [](LONG index) { return index == 0 ? Label(0) : Variant(7L); }); },
         kErrTypeMismatch},
        {"an empty element", 32,
         [] { return LabelArray(VT_VARIANT, 0, 2, [](LONG index) { return index == 0 ? Label(0) : Variant(); }); },
         kErrTypeMismatch},
        {"level 31", 31, [] { return LabelArray(VT_VARIANT, 0, 2, Label); }, kErrInvalidCall},
        {"no array", 32, [] { return SafeArray(); }, kErrInvalidCall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new service for each case, so the lines checked below can come from this case only.
        ComPtr<LoggingServiceStandIn> service = MakeObject<LoggingServiceStandIn>();
        SafeArray labels = c.labels();
        HRESULT hr = Trace(*service.Get(), c.level, labels);
        if (c.refusal == S_OK) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_THAT(service->lines(), ElementsAre(L"[cSample][Sample] Function Enter"));
        } else {
            ExpectSame(FailureOf(hr), c.refusal);
            // A refused call must leave no partial or unformatted line behind.
            EXPECT_TRUE(service->lines().empty());
        }
    }
}

// The array as a variant that owns it.
Variant ArrayValue(SafeArray array) {
    Variant value;
    // The tag names VARIANT elements, so the array passed in has to be one of VT_VARIANT.
    V_VT(value.ptr()) = VT_ARRAY | VT_VARIANT;
    // Takes the pointer out of the wrapper and leaves null there. Otherwise the wrapper and the
    // variant would both destroy the same array.
    V_ARRAY(value.ptr()) = std::exchange(*array.inout(), nullptr);
    return value;
}

TEST(LoggingService, ByNameTakesTheArrayByValueOrByReferenceAndRefusesOtherTypes) {
    ComPtr<LoggingServiceStandIn> service = MakeObject<LoggingServiceStandIn>();
    auto trace = [&](const VARIANT& labels) {
        CallByName(service.Get(), L"Trace", {Variant(32L).get(), Variant(kFormat).get(), labels});
    };
    // The temporary variant owns the array until the end of this statement, so it outlives the
    // call that reads it.
    trace(ArrayValue(LabelArray(VT_VARIANT, 0, 2, Label)).get());
    SafeArray held = LabelArray(VT_VARIANT, 0, 2, Label);
    VARIANT byReference;  // refers to held, owns nothing
    V_VT(&byReference) = VT_ARRAY | VT_VARIANT | VT_BYREF;
    // The variant stores the address of held's array pointer, so held must stay alive and in place
    // until the call below is over.
    V_ARRAYREF(&byReference) = held.inout();
    trace(byReference);

    // A single text is not accepted in place of an array, even though the array's elements are
    // text.
    ExpectSame(RaisedBy([&] { trace(Variant(L"cSample").get()); }), kErrTypeMismatch);
    ExpectSame(RaisedBy([&] { trace(ArrayValue(LabelArray(VT_VARIANT, 1, 2, Label)).get()); }),
               ExpectedFailure(kErrSubscript, L"Subscript out of range"));
    // One line from the array by value and one from the array by reference; the two refused calls
    // added none.
    EXPECT_THAT(service->lines(), ElementsAre(L"[cSample][Sample] Function Enter", L"[cSample][Sample] Function Enter"));
}

}  // namespace
}  // namespace plov::testing
