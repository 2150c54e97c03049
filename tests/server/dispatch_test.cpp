// IDispatch of the plug-in's default interfaces (AutomationObject), called as late-bound
// callers call it: by name, with arguments by value, by reference and as references to
// script variables (VT_VARIANT | VT_BYREF), positional and named.
#include "com_fixture.h"
#include "late_binding.h"
#include "standin_support.h"
#include "expected_layout.h"
#include "host_collection.h"
#include "probes.h"
#include "typelib_dispatch.h"

#include <gmock/gmock.h>

#include <functional>
#include <utility>

namespace plov::testing {
namespace {

using ::testing::ElementsAre;
using platform::IdentityOf;

// The arguments as a caller writes them, before Call arranges them for Invoke. A VARIANTARG here
// is a plain copy that owns nothing, so the Variant or Bstr it was taken from must outlive the
// call.
struct Arguments {
    std::vector<VARIANTARG> positional;                // in parameter order
    std::vector<std::pair<DISPID, VARIANTARG>> named;  // as the caller lists them
};

// Everything a caller can learn from one Invoke. The error index starts at the largest UINT
// because 0 is a real index, so a call that never sets it can be told from one that blames the
// first array element.
struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    Variant result;
    SCODE scode = 0;
    std::wstring source;
    std::wstring description;
    UINT argumentError = static_cast<UINT>(-1);
};

// Makes one Invoke the way a late-bound caller would and gathers the results. The other call
// helpers go through here and differ only in the flags and in how the arguments are passed.
Outcome Call(IDispatch* target, DISPID member, WORD flags, const Arguments& arguments) {
    std::vector<VARIANTARG> values;
    std::vector<DISPID> names;
    for (const auto& [id, value] : arguments.named) {
        names.push_back(id);
        values.push_back(value);
    }
    // DISPPARAMS wants the named arguments first, matching the names array, and then the
    // positional ones last to first. Positional a, b with x named 4 becomes values x, b, a and
    // names 4, with counts 3 and 1. Argument error indexes refer to this array, not to parameter
    // order.
    values.insert(values.end(), arguments.positional.rbegin(), arguments.positional.rend());
    DISPPARAMS params = {values.data(), names.data(), static_cast<UINT>(values.size()),
                         static_cast<UINT>(names.size())};
    Outcome outcome;
    EXCEPINFO exception = {};
    // A property put has no result, so both put kinds pass a null result pointer.
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    outcome.hr = target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                put ? nullptr : outcome.result.out(), &exception, &outcome.argumentError);
    outcome.scode = exception.scode;
    // The caller of Invoke owns the strings in EXCEPINFO, so all three are attached to a Bstr,
    // even the help file, whose text is not kept.
    outcome.source = Bstr::Attach(exception.bstrSource).str();
    outcome.description = Bstr::Attach(exception.bstrDescription).str();
    Bstr::Attach(exception.bstrHelpFile);
    return outcome;
}

// Script callers set both flags when a value is expected back, since their syntax doesn't tell a
// method from a property get.
Outcome CallMethod(IDispatch* target, DISPID member, const Arguments& arguments) {
    return Call(target, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, arguments);
}

Outcome PutRef(IDispatch* target, DISPID member, const VARIANT& value) {
    // The new value of a property must be passed as a named argument with the id
    // DISPID_PROPERTYPUT; a positional value would not be recognised as the one to store.
    return Call(target, member, DISPATCH_PROPERTYPUTREF, {{}, {{DISPID_PROPERTYPUT, value}}});
}

Outcome Put(IDispatch* target, DISPID member, const VARIANT& value) {
    return Call(target, member, DISPATCH_PROPERTYPUT, {{}, {{DISPID_PROPERTYPUT, value}}});
}

Outcome Get(IDispatch* target, DISPID member) { return Call(target, member, DISPATCH_PROPERTYGET, {}); }

// The first name is the member and any further ones are its parameters, so the list must not be
// empty. A failed lookup is recorded without ending the test, and the ids start as DISPID_UNKNOWN
// so that they don't look like a match.
std::vector<DISPID> IdsOf(IDispatch* target, std::vector<const wchar_t*> names) {
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    HRESULT hr = target->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()),
                                       LOCALE_USER_DEFAULT, ids.data());
    EXPECT_EQ(hr, S_OK) << Narrow(names[0]);
    return ids;
}

DISPID IdOf(IDispatch* target, const wchar_t* name) { return IdsOf(target, {name}).front(); }

// What a script passes for a variable: a reference to the variable's VARIANT.
VARIANTARG VariableRef(Variant& variable) {
    // Only the type and the pointer are set. The reference borrows the variable, so what the
    // callee stores lands in the variable itself, which has to stay alive for the whole call.
    VARIANTARG reference;
    V_VT(&reference) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&reference) = variable.ptr();
    return reference;
}

// Passes the address of the BSTR itself, so the callee can replace the string and the caller's
// Bstr then holds the new one.
VARIANTARG TextRef(Bstr& text) {
    VARIANTARG reference;
    V_VT(&reference) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&reference) = text.inout();
    return reference;
}

// VARIANT_TRUE is -1, not 1, so the value is chosen explicitly instead of being converted from
// bool.
Variant Boolean(bool value) {
    Variant boolean;
    V_VT(boolean.ptr()) = VT_BOOL;
    V_BOOL(boolean.ptr()) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return boolean;
}

// Wraps an object as a script would hold it, through its IDispatch. The Variant keeps a reference
// of its own, which the reference counts in the tests below include. A null object skips the query
// and wraps a null pointer.
Variant Object(IUnknown* object) {
    ComPtr<IDispatch> dispatch;
    if (object) {
        EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
    }
    return Variant(dispatch.Get());
}

// The type is checked twice on purpose: the expectation reports a wrong type but lets the test run
// on, and the condition then keeps the union from being read as a string.
std::wstring TextIn(const Variant& value) {
    EXPECT_EQ(value.vt(), VT_BSTR);
    return value.vt() == VT_BSTR ? Bstr(V_BSTR(&value.get())).str() : std::wstring();
}

// Gives the object's identity, not the stored pointer, because one COM object can be reached
// through different interface pointers. Both sides of a comparison must go through IdentityOf.
IUnknown* ObjectIn(const Variant& value) {
    EXPECT_EQ(value.vt(), VT_DISPATCH);
    return value.vt() == VT_DISPATCH ? IdentityOf(V_DISPATCH(&value.get())) : nullptr;
}

// The IDispatch of an object of one of the plug-in's default interfaces.
template <class Probe>
ComPtr<IDispatch> DispatchOf(const ComPtr<Probe>& probe) {
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(probe->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
    return dispatch;
}

TEST(AutomationDispatch, NamesGiveTheDispidsOfEveryMember) {
    // The order must match ExpectedClasses(), because the loop pairs objects and expected
    // functions by index. A class added there without an object here stops the test at the size
    // check.
    std::vector<ComPtr<IDispatch>> objects = {DispatchOf(MakeObject<CollectionProbe>()),
                                              DispatchOf(MakeObject<FixProbe>()),
                                              DispatchOf(MakeObject<TestProbe>())};
    ASSERT_EQ(objects.size(), ExpectedClasses().size());
    for (size_t index = 0; index < objects.size(); ++index) {
        for (const ExpectedFunction& function : ExpectedClasses()[index].functions) {
            EXPECT_EQ(IdOf(objects[index].Get(), function.name), function.id) << Narrow(function.name);
        }
    }
    // Name lookup ignores case, as automation callers expect.
    EXPECT_EQ(IdOf(objects[2].Get(), L"CREATEINVALIDREFERENCEERROR"), 0x6003000A);
}

// After the member name, GetIDsOfNames returns zero-based parameter positions, which are the ids
// used for named arguments. The results follow the order of the request: lIndex, the fifth
// parameter, gives 4 and sRefObjName, the first, gives 0.
TEST(AutomationDispatch, ParameterNamesGiveTheirPositions) {
    ComPtr<IDispatch> fix = DispatchOf(MakeObject<FixProbe>());
    ComPtr<IDispatch> test = DispatchOf(MakeObject<TestProbe>());
    EXPECT_THAT(IdsOf(fix.Get(), {L"GetErrorMsg", L"iMsg"}), ElementsAre(0x60030004, 0));
    EXPECT_THAT(IdsOf(fix.Get(), {L"RemoveInvalidReference", L"lIndex", L"sRefObjName"}),
                ElementsAre(0x60030003, 4, 0));
    EXPECT_THAT(IdsOf(test.Get(), {L"checkObjRefAsItemInTargetObj", L"bCheckToAddFlag", L"Log"}),
                ElementsAre(0x60030009, 6, 0));
}

TEST(AutomationDispatch, UnknownNamesAndMembersAreRefused) {
    ComPtr<IDispatch> fix = DispatchOf(MakeObject<FixProbe>());
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
    DISPID id = 0;
    EXPECT_EQ(fix->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    // The interface id argument is reserved and must be IID_NULL. The name is unknown here too, so
    // this also fixes that the interface id is judged first.
    EXPECT_EQ(fix->GetIDsOfNames(IID_IFix, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(CallMethod(fix.Get(), 0x12345, {}).hr, DISP_E_MEMBERNOTFOUND);
}

TEST(AutomationDispatch, HandsOutTheDefaultInterfacesTypeInformation) {
    ComPtr<IDispatch> fix = DispatchOf(MakeObject<FixProbe>());
    UINT count = 0;
    ASSERT_EQ(fix->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(fix->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.GetAddressOf()), S_OK);
    Bstr name;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.out(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(name.str(), L"_cInvalidReference_Fix");
    // With a count of 1, index 0 is the only valid one. ReleaseAndGetAddressOf drops the earlier
    // type information before the call, so the null check below concerns what the refused call
    // left behind.
    EXPECT_EQ(fix->GetTypeInfo(1, LOCALE_USER_DEFAULT, info.ReleaseAndGetAddressOf()), DISP_E_BADINDEX);
    EXPECT_EQ(info.Get(), nullptr);
}

// GetErrorMsg's iMsg: [in, out, optional, defaultvalue("")] BSTR*.
TEST(AutomationDispatch, AnOmittedTextByReferenceArrivesAsEmptyText) {
    // By convention a missing argument is VT_ERROR with DISP_E_PARAMNOTFOUND. It owns no memory,
    // so the copy may outlive the temporary it comes from.
    const VARIANTARG missing = Variant::Missing().get();
    const std::vector<std::pair<const char*, Arguments>> cases = {
        {"no argument", {}},
        {"positional missing", {{missing}, {}}},
        {"named missing", {{}, {{0, missing}}}},
    };
    for (const auto& [label, arguments] : cases) {
        SCOPED_TRACE(label);
        ComPtr<FixProbe> fix = MakeObject<FixProbe>();
        Outcome outcome = CallMethod(DispatchOf(fix).Get(), 0x60030004, arguments);
        ASSERT_EQ(outcome.hr, S_OK);
        // Comparing with an optional tells empty text that arrived from a member that was never
        // reached. The probe returns the text in angle brackets, so empty text gives "<>".
        EXPECT_EQ(fix->message, std::optional<std::wstring>(L""));
        EXPECT_EQ(TextIn(outcome.result), L"<>");
    }
}

// The probe appends "!" to the text it receives, which shows whether a change travels back. It
// does so for a script variable, while an argument passed by value leaves the caller's text as it
// was.
TEST(AutomationDispatch, ATextByReferenceReachesTheMemberAndComesBack) {
    struct Case {
        const char* label;
        Variant variable;  // the caller's value or script variable
        bool asVariable;   // passed as VT_VARIANT | VT_BYREF, else by value
        bool named;
        std::wstring received;
        std::wstring afterwards;  // the caller's value after the call
    };
    // The number 5 arrives as "5" and the variable then holds the text "5!", so a variable can
    // change type through the call. An empty variable arrives as empty text and comes back as "!".
    Case cases[] = {
        {"script variable", Variant(L"abc"), true, false, L"abc", L"abc!"},
        {"named script variable", Variant(L"abc"), true, true, L"abc", L"abc!"},
        {"number in a script variable", Variant(5L), true, false, L"5", L"5!"},
        {"empty script variable", Variant(), true, false, L"", L"!"},
        {"value", Variant(L"abc"), false, false, L"abc", L"abc"},
        {"named value", Variant(L"abc"), false, true, L"abc", L"abc"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<FixProbe> fix = MakeObject<FixProbe>();
        // Either way the argument borrows from c.variable. The loop takes each case by non-const
        // reference because the call may write into it.
        VARIANTARG argument = c.asVariable ? VariableRef(c.variable) : c.variable.get();
        Arguments arguments;
        if (c.named) arguments.named = {{0, argument}};
        else arguments.positional = {argument};
        Outcome outcome = CallMethod(DispatchOf(fix).Get(), 0x60030004, arguments);
        ASSERT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(fix->message, std::optional<std::wstring>(c.received));
        EXPECT_EQ(TextIn(outcome.result), L"<" + c.received + L">");
        // TextIn also checks for VT_BSTR, so the number and the empty variable must really have
        // become text.
        EXPECT_EQ(TextIn(c.variable), c.afterwards);
    }

    // A BSTR reference of the parameter's own type goes through as it is.
    ComPtr<FixProbe> fix = MakeObject<FixProbe>();
    // inout() hands over this Bstr's own storage, so the changed text shows up here without a
    // VARIANT in between.
    Bstr text(L"xyz");
    ASSERT_EQ(CallMethod(DispatchOf(fix).Get(), 0x60030004, {{TextRef(text)}, {}}).hr, S_OK);
    EXPECT_EQ(text.str(), L"xyz!");
}

// The conversion to text has to fail before the member runs: the probe counts no call, and the
// variable still holds the same object. The error index is 0 because the argument array has one
// element.
TEST(AutomationDispatch, AnObjectInATextVariableIsATypeMismatch) {
    ComPtr<FixProbe> fix = MakeObject<FixProbe>();
    ComPtr<SessionStub> session = MakeObject<SessionStub>();
    Variant variable = Object(session.Get());
    Outcome outcome = CallMethod(DispatchOf(fix).Get(), 0x60030004, {{VariableRef(variable)}, {}});
    EXPECT_EQ(outcome.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(outcome.argumentError, 0u);
    EXPECT_EQ(fix->calls, 0);
    EXPECT_EQ(ObjectIn(variable), IdentityOf(session.Get()));
}

// checkObjRefAsItemInTargetObj's bCheckToAddFlag: [in, out, optional, defaultvalue(-1)] VARIANT_BOOL*.
TEST(AutomationDispatch, AnOmittedBooleanByReferenceArrivesAsTrue) {
    // Default-constructed Variants stand for script variables that were never assigned. They are
    // declared before the argument lists because those lists only point at them.
    Variant log, errors, target, saveObject;
    Variant targetName(L"Target"), referenceName(L"Reference");
    std::vector<VARIANTARG> six = {VariableRef(log),        VariableRef(errors), VariableRef(targetName),
                                   VariableRef(referenceName), VariableRef(target), VariableRef(saveObject)};
    std::vector<std::pair<DISPID, VARIANTARG>> sixNamed;
    // Lists the named arguments from position 5 down to 0, so the callee has to go by id and not
    // by place in the list. DISPID is signed, which lets the loop end at -1.
    for (DISPID position = 5; position >= 0; --position) sixNamed.push_back({position, six[position]});
    Variant no = Boolean(false);

    struct Case {
        const char* label;
        Arguments arguments;
        VARIANT_BOOL received;
    };
    // Each list covers the six leading parameters and differs only in the seventh, at position 6:
    // left out, marked missing, or given as false. The lambdas extend copies, so the cases don't
    // affect one another.
    std::vector<Case> cases = {
        {"positional, omitted", {six, {}}, VARIANT_TRUE},
        {"positional, missing", {[&] { auto all = six; all.push_back(Variant::Missing().get()); return all; }(), {}},
         VARIANT_TRUE},
        {"named, omitted", {{}, sixNamed}, VARIANT_TRUE},
        {"named, given false", {{}, [&] { auto all = sixNamed; all.push_back({6, no.get()}); return all; }()},
         VARIANT_FALSE},
        {"positional, false variable", {[&] { auto all = six; all.push_back(VariableRef(no)); return all; }(), {}},
         VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<TestProbe> test = MakeObject<TestProbe>();
        Outcome outcome = CallMethod(DispatchOf(test).Get(), 0x60030009, c.arguments);
        ASSERT_EQ(outcome.hr, S_OK);
        // The exact values are compared, -1 for true and 0 for false, so a flag arriving as 1
        // would fail. The target name shows that the other arguments kept their places.
        EXPECT_EQ(test->addFlag, std::optional<VARIANT_BOOL>(c.received));
        EXPECT_EQ(test->targetName, std::optional<std::wstring>(L"Target"));
        EXPECT_EQ(ToLong(outcome.result.get()), rcProblem);
    }
}

// The member takes interface pointers, while a script only has VARIANTs holding IDispatch. Log is
// parameter 0 and the error collection parameter 1; the named case lists them the other way round.
TEST(AutomationDispatch, AnObjectByReferenceArrivesAsItsInterface) {
    ComPtr<SideLog> log = MakeObject<SideLog>();
    ComPtr<platform::HostCollectionStandIn> errors = MakeObject<platform::HostCollectionStandIn>();
    Variant logVariable(log->dispatch());
    Variant errorsVariable = Object(static_cast<_cHostCollection*>(errors.Get()));

    const std::vector<std::pair<const char*, Arguments>> cases = {
        {"script variables", {{VariableRef(logVariable), VariableRef(errorsVariable)}, {}}},
        {"named script variables", {{}, {{1, VariableRef(errorsVariable)}, {0, VariableRef(logVariable)}}}},
        {"values", {{logVariable.get(), errorsVariable.get()}, {}}},
    };
    for (const auto& [label, arguments] : cases) {
        SCOPED_TRACE(label);
        // The log is shared by all cases while the probe is new in each, so events of the previous
        // case would otherwise add to the list checked below.
        log->events.clear();
        ComPtr<TestProbe> test = MakeObject<TestProbe>();
        Outcome outcome = CallMethod(DispatchOf(test).Get(), 0x60030008, arguments);
        ASSERT_EQ(outcome.hr, S_OK);
        EXPECT_THAT(log->events, ElementsAre(L"2 TestSystemDimension"));
        // Compares identities because the probe may hold a different interface pointer to the same
        // collection.
        EXPECT_EQ(IdentityOf(test->foundErrors.Get()), IdentityOf(static_cast<_cHostCollection*>(errors.Get())));
    }
}

TEST(AutomationDispatch, AnObjectOfTheWrongInterfaceIsATypeMismatch) {
    ComPtr<TestProbe> test = MakeObject<TestProbe>();
    ComPtr<SessionStub> notALog = MakeObject<SessionStub>();
    Variant variable = Object(notALog.Get());
    Variant none;
    // Log comes first in parameter order, but Call reverses the two arguments, so it sits at index
    // 1 of the array and the error index must be 1, not 0.
    Outcome outcome = CallMethod(DispatchOf(test).Get(), 0x60030008, {{VariableRef(variable), VariableRef(none)}, {}});
    EXPECT_EQ(outcome.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(outcome.argumentError, 1u);  // Log, last in the caller's argument array
    EXPECT_EQ(test->calls, 0);
}

TEST(AutomationDispatch, AnObjectHandedOutThroughAnArgumentReachesTheScriptVariable) {
    ComPtr<CollectionProbe> collection = MakeObject<CollectionProbe>();
    ComPtr<TestProbe> probe = MakeObject<TestProbe>();
    _cSystemDimension_Test* previous = probe.Get();
    Variant variable = Object(previous);
    // One reference is held by probe and one by the variable. Any other count would make the later
    // check, that the variable released its object, meaningless.
    ASSERT_EQ(ReferencesOf(previous), 2u);

    Outcome outcome = CallMethod(DispatchOf(collection).Get(), 0x60030004, {{VariableRef(variable)}, {}});
    ASSERT_EQ(outcome.hr, S_OK);
    ASSERT_EQ(variable.vt(), VT_DISPATCH);
    ComPtr<ITest> handedOut;
    EXPECT_EQ(V_DISPATCH(&variable.get())->QueryInterface(IID_PPV_ARGS(&handedOut)), S_OK);
    // The variable must hold another object than before, not merely a new reference to the old
    // one.
    EXPECT_NE(IdentityOf(handedOut.Get()), IdentityOf(previous));
    EXPECT_EQ(ReferencesOf(previous), 1u);  // the variable let go of it

    // An empty script variable receives the object as well.
    Variant empty;
    ASSERT_EQ(CallMethod(DispatchOf(collection).Get(), 0x60030004, {{VariableRef(empty)}, {}}).hr, S_OK);
    EXPECT_EQ(empty.vt(), VT_DISPATCH);
    EXPECT_NE(ObjectIn(empty), nullptr);
}

// This parameter takes any object with IDispatch, unlike the log above, where the same kind of
// stub is refused. The unassigned second variable arrives as a null pointer and not as an error.
TEST(AutomationDispatch, AnyAutomationObjectServesAsTheCollectionOfSerials) {
    ComPtr<CollectionProbe> collection = MakeObject<CollectionProbe>();
    ComPtr<SessionStub> serials = MakeObject<SessionStub>();
    Variant serialsVariable = Object(serials.Get());
    Variant none;
    ASSERT_EQ(CallMethod(DispatchOf(collection).Get(), 0x60030003,
                         {{VariableRef(serialsVariable), VariableRef(none)}, {}}).hr,
              S_OK);
    EXPECT_EQ(IdentityOf(collection->serials.Get()), IdentityOf(serials.Get()));
    EXPECT_EQ(collection->tests.Get(), nullptr);
}

TEST(AutomationDispatch, AnObjectMemberIsReplacedByReferenceAndReleasesTheOldObject) {
    ComPtr<FixProbe> fix = MakeObject<FixProbe>();
    ComPtr<IDispatch> dispatch = DispatchOf(fix);
    ComPtr<SessionStub> first = MakeObject<SessionStub>();
    ComPtr<SessionStub> second = MakeObject<SessionStub>();

    // The Variant made by Object lives until the end of this statement, so its reference is gone
    // before the counts below are taken.
    ASSERT_EQ(PutRef(dispatch.Get(), 0x40030001, Object(first.Get()).get()).hr, S_OK);
    EXPECT_EQ(ObjectIn(Get(dispatch.Get(), 0x40030001).result), IdentityOf(first.Get()));
    // One reference is the test's own and the other the member's. The result of the Get above was
    // a temporary and no longer counts.
    EXPECT_EQ(ReferencesOf(first.Get()), 2u);

    ASSERT_EQ(PutRef(dispatch.Get(), 0x40030001, Object(second.Get()).get()).hr, S_OK);
    EXPECT_EQ(ObjectIn(Get(dispatch.Get(), 0x40030001).result), IdentityOf(second.Get()));
    // Back to 1: storing the second object made the member release the first.
    EXPECT_EQ(ReferencesOf(first.Get()), 1u);

    // A null object clears the member, and the count of the second object drops back to the test's
    // own reference.
    ASSERT_EQ(PutRef(dispatch.Get(), 0x40030001, Variant(static_cast<IDispatch*>(nullptr)).get()).hr, S_OK);
    EXPECT_EQ(fix->session.Get(), nullptr);
    EXPECT_EQ(ReferencesOf(second.Get()), 1u);

    // Object members have no plain put.
    EXPECT_EQ(Put(dispatch.Get(), 0x40030001, Object(first.Get()).get()).hr, DISP_E_MEMBERNOTFOUND);
}

TEST(AutomationDispatch, TheCurrentStepIsReadAndWrittenWithAPlainPut) {
    ComPtr<TestProbe> test = MakeObject<TestProbe>();
    ComPtr<IDispatch> dispatch = DispatchOf(test);
    Variant nine(9L);
    // The first two values are copied out of temporaries, which works because numbers own no
    // memory. The reference needs the named variable nine, which outlives the loop.
    const std::vector<std::pair<VARIANTARG, long>> cases = {
        {Variant(7L).get(), 7}, {Variant(static_cast<short>(3)).get(), 3}, {VariableRef(nine), 9}};
    for (const auto& [value, expected] : cases) {
        ASSERT_EQ(Put(dispatch.Get(), 0x40030005, value).hr, S_OK);
        EXPECT_EQ(test->currentStep, expected);
        EXPECT_EQ(ToLong(Get(dispatch.Get(), 0x40030005).result.get()), expected);
    }
    // The text needs a named Variant: copied from a temporary as the numbers were, it would point
    // at a string already freed. The member is a number, so "12" has to be converted and stored as
    // 12.
    Variant text(L"12");
    ASSERT_EQ(Put(dispatch.Get(), 0x40030005, text.get()).hr, S_OK);
    EXPECT_EQ(test->currentStep, 12);
    // The reverse of the object member above: a number takes a plain put, and a put by reference
    // finds no such member.
    EXPECT_EQ(PutRef(dispatch.Get(), 0x40030005, Variant(1L).get()).hr, DISP_E_MEMBERNOTFOUND);
}

TEST(AutomationDispatch, AFailingMembersErrorInformationReachesTheCallerInExcepinfo) {
    ComPtr<FixProbe> fix = MakeObject<FixProbe>();
    // The name steers the probe: "fail" makes the member fail with error information, while
    // "plain" in the next test makes it fail without.
    Variant name(L"fail"), kind(21L), target, saveObject, index(2L);
    // The kind goes by value and the others as variables, so this call also covers a mix of both;
    // the last check shows that 21 still arrived.
    Outcome outcome = CallMethod(DispatchOf(fix).Get(), 0x60030003,
                                 {{VariableRef(name), kind.get(), VariableRef(target), VariableRef(saveObject),
                                   VariableRef(index)},
                                  {}});
    // Invoke reports only that the member failed. The member's own code moves to scode, with its
    // source and description beside it.
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(outcome.scode, static_cast<SCODE>(0x800A0005));
    EXPECT_EQ(outcome.source, L"Probe");
    EXPECT_EQ(outcome.description, L"Removal refused");
    EXPECT_EQ(ToLong(fix->kind.get()), 21);
}

TEST(AutomationDispatch, ErrorInformationLeftFromAnEarlierCallIsNotReported) {
    // Error information stays with the thread until it is replaced or fetched. If the dispatcher
    // took whatever it found there, this text would be reported for the failure below, which sets
    // none of its own.
    Failure(E_ACCESSDENIED, L"Elsewhere", L"Stale error").ReportToCaller();  // leaves error information
    ComPtr<FixProbe> fix = MakeObject<FixProbe>();
    Variant name(L"plain"), kind(21L), target, saveObject, index(2L);
    Outcome outcome = CallMethod(DispatchOf(fix).Get(), 0x60030003,
                                 {{VariableRef(name), VariableRef(kind), VariableRef(target),
                                   VariableRef(saveObject), VariableRef(index)},
                                  {}});
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
    // The code is the one the member returned, not the E_ACCESSDENIED left over from before.
    EXPECT_EQ(outcome.scode, E_FAIL);
    EXPECT_EQ(outcome.source, L"");
    EXPECT_EQ(outcome.description, L"");
}

TEST(AutomationDispatch, CallsWithoutTheRequiredArgumentsAreRefused) {
    Variant name(L"x"), kind(21L), target, saveObject, index(2L);
    // All five parameters of this member are required. The entries point at the Variants above, so
    // the cases can share them.
    const std::vector<VARIANTARG> five = {VariableRef(name), VariableRef(kind), VariableRef(target),
                                          VariableRef(saveObject), VariableRef(index)};
    struct Case {
        const char* label;
        Arguments arguments;
        HRESULT expected;
    };
    // Too few positional arguments fail on the count, while a named list that skips position 3
    // fails as not optional. Position 9 doesn't exist, and giving position 0 both by place and by
    // name counts as an unknown name, not as a wrong count.
    const std::vector<Case> cases = {
        {"four positional", {{five.begin(), five.end() - 1}, {}}, DISP_E_BADPARAMCOUNT},
        {"four named", {{}, {{0, five[0]}, {1, five[1]}, {2, five[2]}, {4, five[4]}}}, DISP_E_PARAMNOTOPTIONAL},
        {"unknown name", {{}, {{0, five[0]}, {1, five[1]}, {2, five[2]}, {3, five[3]}, {9, five[4]}}},
         DISP_E_PARAMNOTFOUND},
        {"given twice", {{five[0]}, {{0, five[0]}, {1, five[1]}, {2, five[2]}, {3, five[3]}, {4, five[4]}}},
         DISP_E_PARAMNOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<FixProbe> fix = MakeObject<FixProbe>();
        EXPECT_EQ(CallMethod(DispatchOf(fix).Get(), 0x60030003, c.arguments).hr, c.expected);
        // The arguments must be judged before the member is entered, so a refused call has no
        // effect on the object.
        EXPECT_EQ(fix->calls, 0);
    }
}

// `collection.TestCollection(serial, 1)`: the property get takes one argument, the second
// is for the default member of the value it gives. When the get refuses its own argument,
// puArgErr names it as the caller counts, with the surplus argument first in the array.
TEST(AutomationDispatch, APropertyGetRefusingItsArgumentBesideASurplusOneNamesItsOwn) {
    // Finds the library through its registration, so version 1.0 of VetroTest has to be registered
    // when this test runs.
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_VetroTest, 1, 0, 0, library.GetAddressOf()), S_OK);
    DualTypeInfo info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_ITestCollection, info.dispatchView.GetAddressOf()), S_OK);
    HREFTYPE vtableReference = 0;
    // For a dual interface, index -1 asks the dispatch view for its vtable counterpart.
    // InvokeThroughTypeInfo is given both views of the same interface.
    ASSERT_EQ(info.dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableReference), S_OK);
    ASSERT_EQ(info.dispatchView->GetRefTypeInfo(vtableReference, info.vtableView.GetAddressOf()), S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(L"TestCollection");
    DISPID member = DISPID_UNKNOWN;
    ASSERT_EQ(info.dispatchView->GetIDsOfNames(&name, 1, &member), S_OK);

    ComPtr<CollectionProbe> collection = MakeObject<CollectionProbe>();
    ComPtr<ITestCollection> view;
    ASSERT_EQ(collection.As(&view), S_OK);
    ComPtr<SessionStub> notASerial = MakeObject<SessionStub>();  // an object with no text
    Variant serial = Object(notASerial.Get());
    Variant surplus(1L);
    // In parameter order these are serial, then surplus. Serial, the only argument the property
    // takes, therefore sits at index 1.
    VARIANTARG arguments[] = {surplus.get(), serial.get()};  // reversed: the surplus one first
    DISPPARAMS params = {arguments, nullptr, 2, 0};
    Variant result;
    EXCEPINFO exception = {};
    // Starts at a value that is no index into the two arguments, so a call that leaves it unset
    // can't pass the check.
    UINT argumentError = 99;
    // Calls the shared routine directly instead of through an object's Invoke, and with the
    // property get flag alone.
    EXPECT_EQ(InvokeThroughTypeInfo(info, view.Get(), member, DISPATCH_PROPERTYGET, &params, result.out(), &exception,
                                    &argumentError),
              DISP_E_TYPEMISMATCH);
    // Counted without the surplus argument the refused one would be number 0; the caller needs its
    // index in the array it passed, which is 1.
    EXPECT_EQ(argumentError, 1u);
    // This call doesn't go through Call, so the strings in EXCEPINFO have to be taken over here.
    Bstr::Attach(exception.bstrSource);
    Bstr::Attach(exception.bstrDescription);
    Bstr::Attach(exception.bstrHelpFile);
}

}  // namespace
}  // namespace plov::testing
