/*
 * Decides how a dangling reference is to be taken out of its holder and does it through late-bound
 * calls. RemovalActionFor turns the recorded kind, a number or a text, into a RemovalAction by way
 * of a table; PerformRemoval then removes an item, clears a property or clears an expression. The
 * two are separate so that an unknown kind is recognised before the holder is touched. Failures
 * are thrown to the caller, which decides whether to save.
 */
#include "reference_removal.h"

#include "late_binding.h"
#include "outside_objects.h"

#include "qrt_master.h"

#include <cstdio>

namespace plov {

namespace {

using Kind = RemovalAction::Kind;

constexpr const wchar_t* kColumnPrefix = L"DBColumn ID: ";

// Each row matches by number or by text, not both: the number is empty in text rows and the text
// is null in number rows.
struct KindRow {
    std::optional<long> number;
    const wchar_t* text;
    RemovalAction action;
};

// Matching order matters: the first matching row wins.
const KindRow kKindTable[] = {
    {21, nullptr, {Kind::RemoveAtIndex}},
    {{}, L"AttributeInfo", {Kind::RemoveAtIndex}},
    {{}, L"Table Partition", {Kind::RemoveAtIndex}},
    {{}, L"IQRTNODE", {Kind::RemoveAtIndex}},
    {{}, L"IQRTExpression", {Kind::ClearExpression}},
    {15, nullptr, {Kind::RemoveAtIndex}},
    {12, nullptr, {Kind::RemoveAtIndex}},
    {14, nullptr, {Kind::ClearProperty, L"Dimension"}},
    {26, nullptr, {Kind::ClearProperty, L"Column"}},  // or the column walk, by name
    {53, nullptr, {Kind::ClearProperty, L"DbTable"}},
    {54, nullptr, {Kind::ClearProperty, L"TableSource"}},
    {29, nullptr, {Kind::ClearProperty, L"DBRole"}},
    {-1, nullptr, {Kind::ClearProperty}},  // the property is the reference's name
};

// Kind -1: the reference's name is the property that holds it.
const wchar_t* const kNamedProperties[] = {L"Guide", L"PrimaryDBRole", L"SystemDimension"};

// VarCmp compares across numeric types, so a 16-bit 15 from a script equals the long 15 of the
// table.
bool NumberEquals(const VARIANT& kind, long number) {
    Variant row(number);
    return VarCmp(const_cast<VARIANT*>(&kind), row.ptr(), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// Two kinds need the name as well. For 26, "DBColumn ID: 7" selects the column walk and any other
// name clears "Column". For -1, "Guide" clears the property "Guide", and a name outside the list
// gives no action, because the table row itself names no property.
std::optional<RemovalAction> Refine(const RemovalAction& action, long number, const std::wstring& referenceName) {
    if (number == 26 && referenceName.compare(0, lstrlenW(kColumnPrefix), kColumnPrefix) == 0)
        return RemovalAction{Kind::RemoveColumn};
    if (number == -1) {
        for (const wchar_t* property : kNamedProperties) {
            if (referenceName == property) return RemovalAction{Kind::ClearProperty, property};
        }
        return std::nullopt;
    }
    return action;
}

// Whether the item now at the recorded position refers to an object that resolves. Any
// step of the look that cannot be made answers no, and the removal goes ahead.
bool ItemAtPositionResolves(IDispatch* holder, const VARIANT& index) {
    ComPtr<ObjectInfo> record;
    try {
        long position = ToLong(index);
        Variant item = CallByName(holder, L"Item", {ByRef(position)});
        Variant info = CallByName(DispatchOf(item.get()).Get(), L"Info");
        if (FAILED(DispatchOf(info.get()).As(&record))) return false;
    } catch (const Failure&) {
        return false;
    }
    bool resolves = SUCCEEDED(record->Resolve(rfResolveAll, nullptr, 0, 0));
    SetErrorInfo(0, nullptr);  // a dangling item's error information is of no use to anyone
    return resolves;
}

void RemoveAtIndex(IDispatch* holder, const VARIANT& index) {
    Variant position;
    // Follows a by-reference variant to its value, so the check, the message and the removal all
    // use the same plain position.
    Check(VariantCopyInd(position.ptr(), const_cast<VARIANT*>(&index)));
    // Positions shift as items go. With dangling items at 3 and 5, removing the first moves the
    // second to 4, and position 5 now holds the former sixth item. If that one resolves, removing
    // it would destroy a good reference, so the removal is refused.
    if (ItemAtPositionResolves(holder, position.get())) {
        Variant text;
        std::wstring shown = SUCCEEDED(VariantChangeType(text.ptr(), position.ptr(), 0, VT_BSTR))
                                 ? std::wstring(V_BSTR(text.ptr()), SysStringLen(V_BSTR(text.ptr())))
                                 : std::wstring(L"?");
        Raise(kErrStalePosition, (L"The item at position " + shown +
                                  L" now refers to a valid object; scan the holder again before removing")
                                     .c_str());
    }
    CallByName(holder, L"Remove", {position.get()});
}

Bstr ColumnIdOf(IDispatch* item) {
    ComPtr<ColumnEntry> column;
    Check(item->QueryInterface(IID_PPV_ARGS(&column)));
    ComPtr<ObjectInfo> info;
    Check(column->get_ColumnInfo(info.GetAddressOf()));
    Bstr id;
    Check(Require(info.Get())->get_ID(id.out()));
    return id;
}

// Here index is not a number but an object whose Info has the ID to look for. The walk compares it
// with each column's ID, starting from 1, and stops at the first match, since count and positions
// no longer hold after a removal. Without a match it ends normally and removes nothing.
void RemoveColumn(IDispatch* holder, const VARIANT& index) {
    const long count = CountOf(holder);
    for (long i = 1; i <= count; ++i) {
        Variant item = CallByName(holder, L"Item", {ByRef(i)});
        Bstr columnId = ColumnIdOf(DispatchOf(item.get()).Get());
        Variant info = CallByName(DispatchOf(index).Get(), L"Info");
        Bstr referenceId = ToBstr(CallByName(DispatchOf(info.get()).Get(), L"ID").get());
        if (columnId.str() == referenceId.str()) {
            CallByName(holder, L"Remove", {Variant(i).get()});
            return;
        }
    }
}

}  // namespace

std::optional<RemovalAction> RemovalActionFor(const VARIANT& kind, const std::wstring& referenceName) {
    Variant value;
    // A kind that cannot be copied is treated like an unknown one: no action rather than a
    // failure.
    if (FAILED(VariantCopyInd(value.ptr(), const_cast<VARIANT*>(&kind)))) return std::nullopt;
    const VARTYPE vt = value.vt();
    for (const KindRow& row : kKindTable) {
        if (row.number && IsNumber(value.get()) && NumberEquals(value.get(), *row.number))
            return Refine(row.action, *row.number, referenceName);
        // The text must match exactly, including case. Text rows return their action as it stands;
        // only numbered kinds pass through Refine.
        if (row.text && vt == VT_BSTR && std::wstring(V_BSTR(value.ptr()), SysStringLen(V_BSTR(value.ptr()))) == row.text)
            return row.action;
    }
    return std::nullopt;
}

void PerformRemoval(const RemovalAction& action, const VARIANT& target, const VARIANT& index) {
    ComPtr<IDispatch> holder = DispatchOf(target);
    switch (action.kind) {
    case Kind::RemoveAtIndex: RemoveAtIndex(holder.Get(), index); break;
    case Kind::ClearExpression: CallByName(holder.Get(), L"ClearExpression"); break;
    // The null pointer sets the object property to nothing, which drops the reference but leaves
    // the holder itself in place.
    case Kind::ClearProperty: PutRefByName(holder.Get(), action.property, nullptr); break;
    case Kind::RemoveColumn: RemoveColumn(holder.Get(), index); break;
    }
}

// For message "Failed" and number 0x80004005 the result begins "Failed# 0x80004005 was generated
// by", followed by the source, a line break and the description. The cast to unsigned makes a
// negative number print as its eight hexadecimal digits.
std::wstring ErrorMessageText(const std::wstring& message, const Failure& pending) {
    if (!pending.pending()) return message;
    wchar_t number[16];
    swprintf(number, 16, L"%lX", static_cast<unsigned long>(pending.number()));
    return message + L"# 0x" + number + L" was generated by " + pending.source() + L"\r\n" + pending.description();
}

}  // namespace plov
