// What the stand-ins share: planned faults that tests inject into any member, and the
// automation errors a scripting user expects from collections and positions. A member's
// boundary is plov::Guard (failure.h).
#pragma once

#include "com_types.h"
#include "failure.h"
#include "late_binding.h"
#include "live_objects.h"

#include <cstddef>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <string_view>
#include <vector>

namespace plov::platform {

constexpr HRESULT kErrInvalidCall = static_cast<HRESULT>(0x800A0005);        // 5
constexpr HRESULT kErrSubscript = static_cast<HRESULT>(0x800A0009);          // 9
constexpr HRESULT kErrTypeMismatch = static_cast<HRESULT>(0x800A000D);       // 13
constexpr HRESULT kErrDuplicateKey = static_cast<HRESULT>(0x800A01C9);       // 457

inline const wchar_t* AutomationErrorText(HRESULT number) {
    switch (number) {
    case kErrInvalidCall: return L"Invalid procedure call or argument";
    case kErrSubscript: return L"Subscript out of range";
    case kErrTypeMismatch: return L"Type mismatch";
    case kErrDuplicateKey: return L"This key is already associated with an element of this collection";
    default: return L"Automation error";
    }
}

[[noreturn]] inline void RaiseAutomationError(HRESULT number, const std::wstring& source) {
    throw Failure(number, source, AutomationErrorText(number));
}

// The IUnknown identity of an object, for comparing; not a reference the caller owns.
inline IUnknown* IdentityOf(IUnknown* object) noexcept {
    if (!object) return nullptr;
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(&identity)))) return nullptr;
    return identity.Get();
}

// The text a key argument holds, by value or by reference; nothing for any other type.
// The same, lent by the variant while it lives.
inline std::optional<std::wstring_view> KeyView(const VARIANT& value) {
    if (V_VT(&value) == VT_BSTR)
        return std::wstring_view(V_BSTR(&value) ? V_BSTR(&value) : L"", SysStringLen(V_BSTR(&value)));
    if (V_VT(&value) == (VT_BSTR | VT_BYREF) && V_BSTRREF(&value))
        return std::wstring_view(*V_BSTRREF(&value) ? *V_BSTRREF(&value) : L"", SysStringLen(*V_BSTRREF(&value)));
    return std::nullopt;
}

inline std::optional<std::wstring> KeyText(const VARIANT& value) {
    if (std::optional<std::wstring_view> key = KeyView(value)) return std::wstring(*key);
    return std::nullopt;
}

// Keys compare as a scripting user's collection compares them: without regard to case.
inline bool SameKey(const std::wstring& a, const std::wstring& b) noexcept {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A 1-based position given as a number of any type; a value out of the 32-bit range is
// out of range like any other bad position.
// A 32-bit integer by value, as callers mostly give it, is read as it is; the source is
// made a string only for an error.
inline long PositionOf(const VARIANT& value, std::wstring_view source) {
    if (V_VT(&value) == VT_I4) return V_I4(&value);
    if (!IsNumber(value)) RaiseAutomationError(kErrTypeMismatch, std::wstring(source));
    Variant converted;
    if (FAILED(VariantChangeType(converted.ptr(), const_cast<VARIANT*>(&value), 0, VT_I4)))
        RaiseAutomationError(kErrSubscript, std::wstring(source));
    return V_I4(&converted.get());
}

// A member name joined from an owner's label and a member ("TestError" and "Status"), on
// the stack, for the calls that count it on every use.
class MemberName {
public:
    MemberName(std::wstring_view owner, std::wstring_view member) {
        const size_t size = owner.size() + 1 + member.size();
        if (size > kCapacity) {
            m_long = std::wstring(owner) + L'.' + std::wstring(member);
            m_view = m_long;
            return;
        }
        owner.copy(m_text, owner.size());
        m_text[owner.size()] = L'.';
        member.copy(m_text + owner.size() + 1, member.size());
        m_view = std::wstring_view(m_text, size);
    }
    MemberName(const MemberName&) = delete;
    MemberName& operator=(const MemberName&) = delete;

    operator std::wstring_view() const noexcept { return m_view; }

private:
    static constexpr size_t kCapacity = 96;
    wchar_t m_text[kCapacity];
    std::wstring m_long;
    std::wstring_view m_view;
};

// What a planned call does instead of its work.
enum class FaultEffect {
    Fail,         // raise the rule's failure
    GiveNothing,  // a member that gives an object gives an empty reference
};

// One planned fault: a member ("Holder.Item", "TestLog.LogEvent"), the calls it strikes
// (counted from 1 over the calls the rule matches, from the moment it is planned), and
// optionally the one object it is limited to.
struct FaultRule {
    std::wstring member;
    FaultEffect effect = FaultEffect::Fail;
    HRESULT number = E_FAIL;
    std::wstring source;
    std::wstring description;
    std::wstring scope;
    size_t firstCall = 1;
    size_t lastCall = std::numeric_limits<size_t>::max();
    size_t matchedCalls = 0;

    FaultRule& AtCall(size_t n) {
        firstCall = lastCall = n;
        return *this;
    }
    FaultRule& FromCall(size_t n) {
        firstCall = n;
        lastCall = std::numeric_limits<size_t>::max();
        return *this;
    }
    // Only calls on the object with this scope (for metadata items: the ID of the object
    // the item refers to).
    FaultRule& On(std::wstring objectScope) {
        scope = std::move(objectScope);
        return *this;
    }
};

// One call a plan counted while it was recording: the member, the object scope, and its
// place among the calls of every recording plan of this module, so that the calls of
// several plans can be put in one order.
struct PlannedCall {
    std::wstring member;
    std::wstring scope;
    size_t sequence = 0;
};

class FaultPlan {
public:
    // Every call of member fails, unless refined with AtCall/FromCall/On. Without texts,
    // the source is the part of member before the dot and the description says what failed.
    FaultRule& Fail(std::wstring member, HRESULT number = E_FAIL, std::wstring description = {},
                    std::wstring source = {}) {
        FaultRule rule;
        rule.source = source.empty() ? member.substr(0, member.find(L'.')) : std::move(source);
        rule.description = description.empty() ? member + L" failed" : std::move(description);
        rule.member = std::move(member);
        rule.number = number;
        m_armed = true;
        return m_rules.emplace_back(std::move(rule));
    }
    FaultRule& GiveNothing(std::wstring member) {
        FaultRule rule;
        rule.member = std::move(member);
        rule.effect = FaultEffect::GiveNothing;
        m_armed = true;
        return m_rules.emplace_back(std::move(rule));
    }
    void Clear() noexcept { m_rules.clear(); }

    // Counts one call of member on the object with scope. Raises the failure of the first
    // rule that strikes this call; returns true when that rule says to give no object.
    // Runs on every call of every stand-in: a member seen before is counted without
    // allocating, and without rules nothing else is looked at.
    bool Hit(std::wstring_view member, std::wstring_view scope = {}) {
        // A plan nobody armed (a user's run: no test instrumentation, no rule, not
        // recording) costs this one test.
        if (!m_armed) return false;
        return Count(member, scope);
    }
    // Members are mostly named by literals: their length is measured only when counted.
    bool Hit(const wchar_t* member, std::wstring_view scope = {}) {
        if (!m_armed) return false;
        return Count(member, scope);
    }

    // Whether calls are counted: in a test program (EnableTestInstrumentation), or once a
    // rule was planned or recording asked for.
    bool armed() const noexcept { return m_armed; }

    // Calls of member so far, failed ones included.
    size_t Calls(std::wstring_view member) const {
        auto found = m_calls.find(member);
        return found == m_calls.end() ? 0 : found->second;
    }
    // Every member called so far with its number of calls, by name.
    const std::map<std::wstring, size_t, std::less<>>& calls() const noexcept { return m_calls; }

    // While recording, every call is also kept in order, with its scope.
    void Record(bool recording) noexcept {
        m_recording = recording;
        if (recording) m_armed = true;
    }
    const std::vector<PlannedCall>& recordedCalls() const noexcept { return m_recorded; }

private:
    bool Count(std::wstring_view member, std::wstring_view scope) {
        auto counted = m_calls.find(member);
        if (counted == m_calls.end()) counted = m_calls.emplace(std::wstring(member), 0).first;
        ++counted->second;
        if (m_recording) m_recorded.push_back({std::wstring(member), std::wstring(scope), ++RecordingSequence()});
        if (m_rules.empty()) return false;
        FaultRule* striking = nullptr;
        for (FaultRule& rule : m_rules) {
            if (rule.member != member || (!rule.scope.empty() && rule.scope != scope)) continue;
            size_t call = ++rule.matchedCalls;
            if (!striking && call >= rule.firstCall && call <= rule.lastCall) striking = &rule;
        }
        if (!striking) return false;
        if (striking->effect == FaultEffect::GiveNothing) return true;
        throw Failure(striking->number, striking->source, striking->description);
    }

    static size_t& RecordingSequence() noexcept {
        static size_t sequence = 0;
        return sequence;
    }

    bool m_armed = TestInstrumentationOn();
    std::deque<FaultRule> m_rules;  // a deque keeps the references Fail hands out valid
    std::map<std::wstring, size_t, std::less<>> m_calls;
    bool m_recording = false;
    std::vector<PlannedCall> m_recorded;
};

}  // namespace plov::platform
