// Named arguments as the stand-ins take them through IDispatch: a property put names its
// value DISPID_PROPERTYPUT, and nothing else is named.
#include "host_collection.h"
#include "named_dispatch.h"
#include "standin_checks.h"
#include "test_error.h"

#include <gmock/gmock.h>

#include <vector>

namespace plov::testing {
namespace {

// Resolves the name to a DISPID, then invokes it with the arguments exactly as given. `reversed`
// lists the last argument first, as DISPPARAMS does, and the DISPIDs in `named` belong to its
// leading elements. The HRESULT of the call is returned rather than checked, so a test can compare
// refusals.
HRESULT Invoke(IDispatch* target, const wchar_t* name, WORD kind, std::vector<Variant> reversed,
               std::vector<DISPID> named) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    Check(target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    // VARIANTARG is a plain struct, so these are shallow copies: strings and objects still belong
    // to `reversed`, which must outlive the call, and nothing here clears the copies.
    std::vector<VARIANTARG> arguments;
    for (const Variant& argument : reversed) arguments.push_back(argument.get());
    DISPPARAMS params = {arguments.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(arguments.size()),
                         static_cast<UINT>(named.size())};
    Variant result;
    EXCEPINFO exception = {};
    HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result.ptr(), &exception, nullptr);
    if (hr == DISP_E_EXCEPTION) FailureFromException(exception);  // frees its texts
    return hr;
}

TEST(StandInDispatch, APutNamesItsValueAndNothingElseIsNamed) {
    ComPtr<platform::TestErrorStandIn> record = MakeObject<platform::TestErrorStandIn>();
    IDispatch* error = static_cast<_cTestError*>(record.Get());
    const Variant text(L"by name");
    EXPECT_EQ(Invoke(error, L"Description", DISPATCH_PROPERTYPUT, {text}, {DISPID_PROPERTYPUT}), S_OK);
    EXPECT_EQ(record->description(), L"by name");
    // The value has to carry DISPID_PROPERTYPUT: no name at all and the ordinary name 0 are both
    // refused, and the description checked below is still the one from the first put.
    EXPECT_EQ(Invoke(error, L"Description", DISPATCH_PROPERTYPUT, {Variant(L"unnamed")}, {}), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(Invoke(error, L"Description", DISPATCH_PROPERTYPUT, {Variant(L"misnamed")}, {0}), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(Invoke(error, L"Fix", DISPATCH_PROPERTYPUTREF, {Variant(static_cast<IDispatch*>(nullptr))}, {}),
              DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(record->description(), L"by name");

    ComPtr<platform::HostCollectionStandIn> collection = MakeObject<platform::HostCollectionStandIn>();
    IDispatch* list = static_cast<_cHostCollection*>(collection.Get());
    // The names are right for the arguments, key as parameter 1 and item as parameter 0, yet the
    // call is refused because a method takes no named arguments. The same array without names
    // succeeds below.
    EXPECT_EQ(Invoke(list, L"Add", DISPATCH_METHOD, {Variant(L"Key"), Variant(L"item")}, {1, 0}), DISP_E_NONAMEDARGS);
    EXPECT_TRUE(collection->entries().empty());
    EXPECT_EQ(Invoke(list, L"Add", DISPATCH_METHOD, {Variant(L"Key"), Variant(L"item")}, {}), S_OK);
    EXPECT_EQ(collection->entries().size(), 1u);
}

// A name is a member's exactly when the system's ordinal comparison, ignoring case, says
// so: ASCII in any case, and the units beyond ASCII that the system upper-cases (or not)
// into a member's letters.
TEST(StandInDispatch, NamesMatchAsTheSystemsOrdinalComparisonIgnoringCaseSays) {
    const wchar_t* members[] = {L"Info", L"Name", L"ID", L"Description", L"_NewEnum", L"RelatedObjects"};
    // `@` and `[` are the ASCII neighbours of `A` and `Z`, which a comparison that merely masks
    // the case bit could get wrong. A \x escape swallows every hex digit after it, so a new entry
    // must not continue with a letter from a to f. The entry ending in \x0000 reads as plain
    // "Name", since a pointer's text stops at the NUL.
    const wchar_t* names[] = {L"Info", L"INFO", L"info", L"iNfO", L"Inf", L"Infos", L"", L"Info\x00e9",
                              L"\x0131nfo", L"\x0130nfo", L"Na\x017Fme", L"\xff29nfo", L"id", L"Id", L"I\x0064",
                              L"_newenum", L"_NEWENUM", L"relatedobjects", L"RelatedObject", L"Descriptio\x006e",
                              L"Descr\x0131ption", L"N@me", L"Name\x0000", L"[nfo", L"info "};
    for (const wchar_t* member : members) {
        for (const wchar_t* name : names) {
            SCOPED_TRACE(std::wstring(member) + L" / " + name);
            // The expected answer is asked of the system for each pair, so no table of matches has
            // to be kept; -1 marks the texts as NUL-terminated and TRUE ignores case.
            EXPECT_EQ(platform::SameMemberName(member, name),
                      CompareStringOrdinal(member, -1, name, -1, TRUE) == CSTR_EQUAL);
        }
    }
}

}  // namespace
}  // namespace plov::testing
