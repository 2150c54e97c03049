/*
 * Fires seeded random IDispatch calls at the classes listed by ExpectedClasses() and checks how
 * each comes back: the HRESULT, the EXCEPINFO, the argument arrays and the reference counts of the
 * objects lent to the callee. RunDispatchFuzz splits the calls into rounds; a FuzzRound creates
 * one object per class, and for an Invoke call an ArgumentSet draws arguments from the round's
 * ObjectPool and owns them until the counts are compared. Random draws come from one sequence per
 * round, so adding or removing a draw changes what a known seed replays. The global g_current
 * describes the case before the call is made, because both Fail and ReportCrash print it.
 */
#include "dispatch_fuzzer.h"

#include "com_fixture.h"
#include "com_object.h"
#include "expected_layout.h"
#include "fuzz_random.h"

#include "automation_collection_standin.h"
#include "host_collection.h"
#include "host_components.h"
#include "logging_service.h"
#include "messaging_service.h"
#include "registry_standin.h"
#include "test_error.h"
#include "test_log.h"

#include <gtest/gtest.h>
#include <psapi.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

namespace plov::testing {

// Compares the unsigned value, since a failure HRESULT is negative as a signed number.
// DISP_E_EXCEPTION (0x80020009) falls in the first range, while E_FAIL (0x80004005) matches
// nothing and is therefore reported when a call returns it.
bool IsAllowedFailure(HRESULT hr) noexcept {
    const ULONG code = static_cast<ULONG>(hr);
    if (code >= 0x80020001 && code <= 0x80020013) return true;  // DISP_E_*
    if (code >= 0x80028000 && code <= 0x8002FFFF) return true;  // TYPE_E_*
    switch (hr) {
    case E_INVALIDARG: case E_POINTER: case E_NOTIMPL: case E_OUTOFMEMORY: case E_NOINTERFACE:
        return true;
    default:
        return false;
    }
}

// Spells out by hand the set that IsAllowedFailure tests, so a code added to one has to be added
// to the other.
std::wstring AllowedFailuresText() {
    return L"DISP_E_* (0x80020001-0x80020013), TYPE_E_* (0x80028000-0x8002FFFF), E_INVALIDARG, E_POINTER, "
           L"E_NOTIMPL, E_OUTOFMEMORY, E_NOINTERFACE";
}

namespace {

using platform::CollectionStandIn;
using platform::HostCollectionStandIn;
using platform::LoggingServiceStandIn;
using platform::MessagingServiceStandIn;
using platform::TestErrorStandIn;
using platform::TestLogStandIn;

// Release gives back the count as it stood before the AddRef, so the pair leaves the object as it
// was. The caller must hold a reference of its own, and the object's Release must return the exact
// remaining count, which COM in general does not promise.
ULONG CountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// An HRESULT has to be cast to ULONG before it comes here: passed directly, a negative one would
// be sign-extended to 64 bits and print with eight more F digits in front.
std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// An object of this process that answers IDispatch (or IUnknown alone) and no member, so
// that its reference count tells whether the callee kept or dropped what it was lent.
class CountedDispatch final : public ComObject<IDispatch> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    // The call fails as a whole, so each slot is set to DISPID_UNKNOWN; a null ids pointer ends
    // the loop before it starts.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
        for (UINT index = 0; ids && index < count; ++index) ids[index] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    // Leaves the result and the EXCEPINFO untouched, so a callee that tries to use the lent object
    // gets a plain refusal without side effects.
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// RandomObject hands this out only when the caller does not insist on IDispatch, that is for
// VT_UNKNOWN values.
class CountedUnknown final : public ComObject<IUnknown> {};

// Memory that ends where an inaccessible page begins: reading one element past the end
// of an argument array faults at once instead of reading a neighbour.
class GuardedBlock {
public:
    // Rounds the size up to whole pages, adds one page as the guard and places the data so that
    // its last byte touches the guard. With 4096-byte pages, 48 bytes need (48 + 4095) / 4096 + 1
    // = 2 pages and start at offset 4096 - 48 = 4048. With 0 bytes only the guard page exists and
    // data() points at its start, so reading even a first element faults.
    GuardedBlock(size_t bytes) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const size_t page = system.dwPageSize;
        const size_t pages = (bytes + page - 1) / page + 1;
        m_base = static_cast<BYTE*>(VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!m_base) throw std::bad_alloc();
        DWORD previous = 0;
        VirtualProtect(m_base + (pages - 1) * page, page, PAGE_NOACCESS, &previous);
        // GuardedArray asks for a multiple of sizeof(T), so stepping back from the page boundary
        // by that many bytes keeps the elements aligned.
        m_data = m_base + (pages - 1) * page - bytes;
    }
    // A copy would release the same pages a second time.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    // MEM_RELEASE wants a size of 0 and the address that VirtualAlloc returned, which is why
    // m_base is kept beside m_data.
    ~GuardedBlock() { VirtualFree(m_base, 0, MEM_RELEASE); }
    void* data() const noexcept { return m_data; }

private:
    BYTE* m_base = nullptr;
    BYTE* m_data = nullptr;
};

// A bitwise copy of a vector inside a GuardedBlock. The elements are copied with memcpy and no
// destructor runs on them, so T must be a plain type, and whatever its pointers lead to stays
// owned by someone else.
template <class T>
class GuardedArray {
public:
    explicit GuardedArray(const std::vector<T>& items) : m_block(items.size() * sizeof(T)), m_count(items.size()) {
        // The data pointer of an empty vector may be null, which memcpy does not accept even for
        // zero bytes.
        if (!items.empty()) memcpy(m_block.data(), items.data(), items.size() * sizeof(T));
    }
    T* data() const noexcept { return static_cast<T*>(m_block.data()); }
    size_t size() const noexcept { return m_count; }

private:
    GuardedBlock m_block;
    size_t m_count;
};

// What the round's case is doing, for the report of a crash.
struct CurrentCase {
    uint64_t runSeed = 0;
    uint64_t roundSeed = 0;
    size_t round = 0;
    // Counts from 0 within the round; RunDispatchFuzz sets it to callsPerRound once the round's
    // objects are gone.
    size_t call = 0;
    size_t callsPerRound = 0;
    bool tracesFail = false;
    std::string description;
};
// An unhandled exception filter is given no context pointer, so ReportCrash can reach the running
// case only through a global.
CurrentCase g_current;

// How the run's Invoke calls came back, for its closing line.
struct Outcomes {
    size_t succeeded = 0;
    size_t memberFailed = 0;  // DISP_E_EXCEPTION
    // Counts the failures other than DISP_E_EXCEPTION, among them the calls that were turned away
    // before a member ran.
    size_t refused = 0;
};
Outcomes g_outcomes;

// Looks up the module that holds the faulting address, then prints it with the case and a replay
// command. The lookup leaves the module's reference count alone, so there is nothing to free, and
// an address in no loaded module keeps the name at "?". Returning EXCEPTION_CONTINUE_SEARCH lets
// the usual crash handling go on afterwards.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    HMODULE module = nullptr;
    wchar_t moduleName[MAX_PATH] = L"?";
    if (exception && exception->ExceptionRecord &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(exception->ExceptionRecord->ExceptionAddress), &module))
        GetModuleFileNameW(module, moduleName, MAX_PATH);
    fprintf(stderr, "\nCRASH in %ls", moduleName);
    // Calls count from 0, so the number to replay is round * callsPerRound + call + 1. If a round
    // had 200 calls, call 17 of round 3 would give 3 * 200 + 17 + 1 = 618, a run whose last call
    // is the one that crashed.
    fprintf(stderr,
            "\nCRASH 0x%08lX in fuzz case: run seed %s, round %u (seed %s%s), call %u: %s\n"
            "replay: dispatch_fuzz_tests --fuzz-seed=%s --fuzz-calls=%u\n",
            exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0ul,
            Hex(g_current.runSeed).c_str(), static_cast<unsigned>(g_current.round), Hex(g_current.roundSeed).c_str(),
            g_current.tracesFail ? ", traces fail" : "", static_cast<unsigned>(g_current.call), g_current.description.c_str(), Hex(g_current.runSeed).c_str(),
            static_cast<unsigned>(g_current.round * g_current.callsPerRound + g_current.call + 1));
    fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

// How a parameter of the plug-in's members wants its argument.
enum class ParameterKind { Text, Variant, Boolean, Long, HostCollection, TestLog, TestError, Collection, OtherObject };

// Searches for substrings, so the named object types have to be tested before the bare "**", which
// would match them too and make them OtherObject. The underscore in "_Collection**" keeps
// "HostCollection**" from matching it. A parameter that matches nothing counts as Long.
ParameterKind KindOf(const std::wstring& parameter) {
    if (parameter.find(L"VARIANT_BOOL*") != std::wstring::npos) return ParameterKind::Boolean;
    if (parameter.find(L"VARIANT*") != std::wstring::npos) return ParameterKind::Variant;
    if (parameter.find(L"BSTR*") != std::wstring::npos) return ParameterKind::Text;
    if (parameter.find(L"HostCollection**") != std::wstring::npos) return ParameterKind::HostCollection;
    if (parameter.find(L"TestLog**") != std::wstring::npos) return ParameterKind::TestLog;
    if (parameter.find(L"TestError**") != std::wstring::npos) return ParameterKind::TestError;
    if (parameter.find(L"_Collection**") != std::wstring::npos) return ParameterKind::Collection;
    if (parameter.find(L"**") != std::wstring::npos) return ParameterKind::OtherObject;
    return ParameterKind::Long;
}

// One expected member reduced to what InvokeCase needs to build a fitting call: the id, the kind
// that decides the flags, and the kinds of arguments in parameter order.
struct MemberShape {
    DISPID id;
    INVOKEKIND kind;
    std::string name;
    std::vector<ParameterKind> parameters;  // without the result
    bool lastOptional = false;
};

// The parameters as expected_layout.h writes them, split at the commas outside brackets.
std::vector<std::wstring> SplitParameters(const std::wstring& text) {
    std::vector<std::wstring> parts;
    std::wstring current;
    int depth = 0;
    for (wchar_t c : text) {
        // A comma splits only at depth 0, so those inside attributes stay: "[in, out] BSTR* a,
        // [in] long b" gives two parts, the second with its leading space. Nothing is trimmed,
        // because the parts are only searched for substrings.
        if (c == L'[' || c == L'(') ++depth;
        if (c == L']' || c == L')') --depth;
        if (c == L',' && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last part has no comma behind it. An empty text yields no part at all, so a member
    // without parameters gets an empty list.
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// Built once on first use and then shared. The outer index is the class's position in
// ExpectedClasses(), which is also the index in FuzzRound::m_objects, so one target number picks
// the object and its members alike.
const std::vector<std::vector<MemberShape>>& Shapes() {
    static const std::vector<std::vector<MemberShape>> shapes = [] {
        std::vector<std::vector<MemberShape>> all;
        for (const ExpectedClass& expected : ExpectedClasses()) {
            std::vector<MemberShape> members;
            for (const ExpectedFunction& function : expected.functions) {
                MemberShape shape{function.id, function.kind, Narrow(function.name), {}, false};
                for (const std::wstring& parameter : SplitParameters(function.parameters)) {
                    // The result does not travel in DISPPARAMS; Invoke returns it through a
                    // pointer of its own.
                    if (parameter.find(L"retval") != std::wstring::npos) continue;
                    shape.parameters.push_back(KindOf(parameter));
                    // Overwritten at each turn, so it ends up describing the last parameter alone.
                    // The result was skipped above and does not disturb it.
                    shape.lastOptional = parameter.find(L"optional") != std::wstring::npos;
                }
                members.push_back(shape);
            }
            all.push_back(members);
        }
        return all;
    }();
    return shapes;
}

// The objects one round lends to the plug-in.
struct ObjectPool {
    std::vector<ComPtr<CountedDispatch>> dispatches;
    std::vector<ComPtr<CountedUnknown>> unknowns;
    ComPtr<HostCollectionStandIn> hostCollection;
    ComPtr<TestLogStandIn> testLog;
    ComPtr<TestErrorStandIn> testError;
    ComPtr<CollectionStandIn> collection;

    // NoteHolders compares with exactly three dispatch objects and two unknown ones by index, so
    // these two numbers can only change together with it.
    ObjectPool() {
        for (int index = 0; index < 3; ++index) dispatches.push_back(MakeObject<CountedDispatch>());
        for (int index = 0; index < 2; ++index) unknowns.push_back(MakeObject<CountedUnknown>());
        hostCollection = MakeObject<HostCollectionStandIn>();
        testLog = MakeObject<TestLogStandIn>();
        testError = MakeObject<TestErrorStandIn>();
        collection = MakeObject<CollectionStandIn>();
    }
    // The objects that hold nothing, whose counts are exact after every call.
    std::vector<IUnknown*> Counted() const {
        // The order gives the numbers used in reports: objects 0 to 2 are the dispatches, 3 and 4
        // the unknowns, 5 the test log. The pointers are borrowed and are good as long as the pool
        // keeps its objects.
        std::vector<IUnknown*> counted;
        for (const auto& object : dispatches) counted.push_back(static_cast<IDispatch*>(object.Get()));
        for (const auto& object : unknowns) counted.push_back(object.Get());
        counted.push_back(static_cast<IDispatch*>(testLog.Get()));
        return counted;
    }
    // Same order as Counted(), so InvokeCase can compare two results index by index.
    std::vector<ULONG> Counts() const {
        std::vector<ULONG> counts;
        for (IUnknown* object : Counted()) counts.push_back(CountOf(object));
        return counts;
    }
};

// The reference that QueryInterface adds is dropped when the ComPtr goes, so the result is
// borrowed and a caller that stores it must call AddRef. An object that answers IUnknown alone
// gives null. The argument itself must not be null.
IDispatch* AsDispatch(IUnknown* object) {
    ComPtr<IDispatch> dispatch;
    object->QueryInterface(IID_PPV_ARGS(&dispatch));
    return dispatch.Get();  // the pool keeps it alive
}

// The arguments of one call and everything they point to, owned here. The DISPPARAMS
// arrays are copies that must come back unchanged; what by-reference arguments point to
// lives in holders, freed afterwards whatever the callee left in them.
class ArgumentSet {
public:
    // Arguments are added first, then Build makes the arrays for the call, and Unchanged is asked
    // after it. The random source and the pool are held by reference and must outlive the set.
    ArgumentSet(FuzzRandom& random, ObjectPool& pool) : m_random(random), m_pool(pool) {}

    // Appends one argument (in parameter order; reversed when built) and describes it.
    void AddRandom() { Add(RandomArgument(0)); }
    void AddFitting(ParameterKind kind) { Add(FittingArgument(kind)); }
    // An omitted optional argument is passed in Automation as a VT_ERROR holding
    // DISP_E_PARAMNOTFOUND, so it still takes its place in the array.
    void AddMissing() {
        VARIANTARG missing = {};
        V_VT(&missing) = VT_ERROR;
        V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
        Add(missing, "missing");
    }
    size_t count() const noexcept { return m_arguments.size(); }
    bool lendsHolders() const noexcept { return m_lendsHolders; }

    // DISPPARAMS with names (already chosen by the caller) in guarded arrays.
    DISPPARAMS* Build(const std::vector<DISPID>& names, bool nullArrays) {
        // DISPPARAMS holds the arguments last to first: parameters a, b, c become rgvarg[0] = c,
        // rgvarg[1] = b and rgvarg[2] = a.
        std::vector<VARIANTARG> reversed(m_arguments.rbegin(), m_arguments.rend());
        m_rgvarg = std::make_unique<GuardedArray<VARIANTARG>>(reversed);
        m_names = std::make_unique<GuardedArray<DISPID>>(names);
        // A second copy that the callee is not given, to compare with after the call.
        m_expected = reversed;
        m_params.cArgs = static_cast<UINT>(reversed.size());
        m_params.cNamedArgs = static_cast<UINT>(names.size());
        // With no arguments the pointer is either null or the start of the guard page, so a callee
        // that reads rgvarg although cArgs is 0 faults both ways. The names below follow the same
        // rule.
        m_params.rgvarg = reversed.empty() && nullArrays ? nullptr : m_rgvarg->data();
        m_params.rgdispidNamedArgs = names.empty() && nullArrays ? nullptr : m_names->data();
        return &m_params;
    }

    // What the callee must not have changed; empty when all is well.
    std::string Unchanged() const {
        std::string problems;
        for (size_t index = 0; index < m_expected.size(); ++index) {
            // Compares the VARIANTARG itself, reserved fields included, and not what its pointers
            // lead to: the callee may write through a by-reference argument but not replace it.
            // The index is that of the reversed array, so 0 is the last parameter.
            if (memcmp(&m_rgvarg->data()[index], &m_expected[index], sizeof(VARIANTARG)) != 0) {
                problems += "argument " + std::to_string(index) + " of the array was changed; ";
            }
        }
        // Checks lengths and contents in bytes, since NewText also makes texts that are not a
        // whole number of characters long.
        for (const auto& [text, content] : m_byValueTexts) {
            if (SysStringByteLen(text) != content.size() || memcmp(text, content.data(), content.size()) != 0)
                problems += "a text passed by value was changed or freed; ";
        }
        return problems;
    }

    std::string Describe() const {
        std::string text;
        for (const std::string& part : m_descriptions) text += (text.empty() ? "" : ", ") + part;
        return "(" + text + ")";
    }

private:
    // The value owns nothing. A text, array or object in it belongs to an element of m_byValue or
    // m_holders, which is why it can be copied freely as plain bytes.
    struct Built {
        VARIANTARG value;
        std::string description;
    };

    void Add(const Built& built) { Add(built.value, built.description); }
    void Add(const VARIANTARG& value, const std::string& description) {
        m_arguments.push_back(value);
        m_descriptions.push_back(description);
    }

    // A holder whose value a by-reference argument points to; freed with the set.
    Variant& NewHolder() { return m_holders.emplace_back(); }

    // A DECIMAL overlays the VARIANT from its first byte, type field included, whereas the other
    // values begin behind the reserved words. The reference must point to where the value really
    // starts, so the holder's type has to be set before this is called.
    static void* ValueSlotOf(Variant& holder) {
        if (holder.vt() == VT_DECIMAL) return &V_DECIMAL(holder.ptr());
        return &V_UI1(holder.ptr());
    }

    // One case in four is a single letter repeated 1 to 2000 times and one has a NUL in the
    // middle; the other two take a text from the table. The explicit length 3 matters, because
    // without it the string would end at the NUL after one character.
    std::wstring RandomText() {
        static const wchar_t* const texts[] = {L"", L"x", L"OBJ-1", L"Attribute 1", L"123", L"-1", L"True",
                                               L"%1 %2 %s %n", L"26360CE8C5074DA4970620EE7AC963DB"};
        switch (m_random.Below(4)) {
        case 0: return std::wstring(m_random.Below(2000) + 1, L'A' + static_cast<wchar_t>(m_random.Below(26)));
        case 1: return std::wstring(L"a\0b", 3);
        default: return m_random.PickFrom(texts);
        }
    }

    // A null BSTR means an empty text in Automation, so callers let it through where a member
    // should cope with one; array elements of type VT_VARIANT ask for a text that is not null.
    Bstr NewText(bool allowNull) {
        if (allowNull && m_random.Percent(15)) return Bstr();
        if (m_random.Percent(5)) {
            // Three bytes are one and a half characters: SysStringLen reports 1 and
            // SysStringByteLen 3.
            Bstr odd = Bstr::Attach(SysAllocStringByteLen("abc", 3));  // an odd byte length
            return odd;
        }
        std::wstring text = RandomText();
        // Takes the length from the string, so a NUL inside the text survives; SysAllocString
        // would stop at it.
        return Bstr::Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    }

    // Returns a borrowed pointer, or null for "nothing". With wantDispatch only cases 0 to 5 can
    // be drawn, which leaves out the objects that answer IUnknown alone.
    IUnknown* RandomObject(bool wantDispatch) {
        switch (m_random.Below(wantDispatch ? 6 : 7)) {
        case 0: return nullptr;
        case 1: return AsDispatch(m_pool.hostCollection.Get());
        case 2: return AsDispatch(m_pool.testLog.Get());
        case 3: return AsDispatch(m_pool.testError.Get());
        case 4: return AsDispatch(m_pool.collection.Get());
        case 5: return m_pool.dispatches[m_random.Below(m_pool.dispatches.size())].Get();
        default: return m_pool.unknowns[m_random.Below(m_pool.unknowns.size())].Get();
        }
    }

    // Recognises an object by comparing pointers with what AsDispatch gives for the pool, so it
    // suits pointers that came from RandomObject or ObjectFor. The three dispatch objects share
    // the name "counted".
    std::string NameOfObject(IUnknown* object) const {
        if (!object) return "nothing";
        if (object == AsDispatch(m_pool.hostCollection.Get())) return "HostCollection";
        if (object == AsDispatch(m_pool.testLog.Get())) return "TestLog";
        if (object == AsDispatch(m_pool.testError.Get())) return "TestError";
        if (object == AsDispatch(m_pool.collection.Get())) return "Collection";
        for (size_t index = 0; index < m_pool.unknowns.size(); ++index)
            if (object == m_pool.unknowns[index].Get()) return "unknown#" + std::to_string(index);
        return "counted";
    }

    // Sets the flag for a collection, the test log or the test error, which may keep what the
    // callee hands to them. InvokeCase then accepts that a counted object has gained references.
    // The flag stays set for the whole set of arguments.
    void NoteHolders(IUnknown* object) {
        if (object && object != m_pool.dispatches[0].Get() && object != m_pool.dispatches[1].Get() &&
            object != m_pool.dispatches[2].Get() && object != m_pool.unknowns[0].Get() &&
            object != m_pool.unknowns[1].Get())
            m_lendsHolders = true;
    }

    // Makes an array of 1 to 3 dimensions with 0 to 3 elements each and lower bounds from -1 to 2,
    // so a callee that assumes a bound of 0 or 1 is put to the test. The description names the
    // element type and the sizes, such as 2x3.
    SAFEARRAY* NewArray(VARTYPE element, std::string& description) {
        const UINT dimensions = 1 + static_cast<UINT>(m_random.Below(3));
        SAFEARRAYBOUND bounds[3];
        size_t total = 1;
        description = "array " + std::to_string(element) + " [";
        for (UINT index = 0; index < dimensions; ++index) {
            bounds[index].cElements = static_cast<ULONG>(m_random.Below(4));
            bounds[index].lLbound = static_cast<LONG>(m_random.Below(4)) - 1;
            total *= bounds[index].cElements;
            description += std::to_string(bounds[index].cElements) + (index + 1 < dimensions ? "x" : "]");
        }
        SAFEARRAY* array = SafeArrayCreate(element, dimensions, bounds);
        // One dimension of size 0 makes the product 0, as in 2x0x3, and there is nothing to fill.
        // If SafeArrayCreate fails, the null goes back as the array pointer of the argument.
        if (!array || total == 0) return array;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) return array;
        // The elements lie in one contiguous block, so a flat index covers all dimensions: a 2x3
        // array is filled with indices 0 to 5.
        for (size_t index = 0; index < total; ++index) {
            switch (element) {
            case VT_I4: static_cast<LONG*>(data)[index] = static_cast<LONG>(m_random.Next()); break;
            case VT_UI1: static_cast<BYTE*>(data)[index] = static_cast<BYTE>(m_random.Next()); break;
            case VT_R8: static_cast<double*>(data)[index] = static_cast<double>(m_random.Below(1000)) / 7; break;
            case VT_BOOL: static_cast<VARIANT_BOOL*>(data)[index] = m_random.Percent(50) ? VARIANT_TRUE : VARIANT_FALSE; break;
            // The array owns its strings and frees them when it is destroyed, hence release()
            // instead of a borrowed pointer.
            case VT_BSTR: static_cast<BSTR*>(data)[index] = NewText(true).release(); break;
            case VT_VARIANT: {
                VARIANT& item = static_cast<VARIANT*>(data)[index];
                if (m_random.Percent(50)) {
                    V_VT(&item) = VT_I4;
                    V_I4(&item) = static_cast<LONG>(index);
                } else {
                    V_VT(&item) = VT_BSTR;
                    V_BSTR(&item) = NewText(false).release();
                }
                break;
            }
            case VT_DISPATCH: {
                IUnknown* object = RandomObject(true);
                NoteHolders(object);
                IDispatch* dispatch = object ? AsDispatch(object) : nullptr;
                // The pool only lends the pointer, while the array releases its elements when it
                // is destroyed. Without this reference the object's count would drop by one for
                // each such element.
                if (dispatch) dispatch->AddRef();
                static_cast<IDispatch**>(data)[index] = dispatch;
                break;
            }
            default: break;
            }
        }
        // The lock has to be given back, because SafeArrayDestroy refuses an array that is still
        // locked.
        SafeArrayUnaccessData(array);
        return array;
    }

    // Fills holder with a value of type vt (not VT_VARIANT, not by reference).
    std::string FillValue(VARIANT& holder, VARTYPE vt) {
        V_VT(&holder) = VT_EMPTY;
        // These draws are made whatever the type, so even VT_EMPTY and VT_NULL use up part of the
        // random sequence.
        const uint64_t bits = m_random.Next();
        // Edge values of the common widths, which wrap when cast to a narrower type: 32767 becomes
        // -1 as CHAR and 255 as BYTE. The smallest 32-bit number is written as a subtraction
        // because the literal 0x80000000 is unsigned and negating it would not give a negative
        // number.
        static const LONG64 integers[] = {0, 1, -1, 2, 7, 255, 32767, -32768, 0x7FFFFFFF, LONG64(-0x7FFFFFFF) - 1,
                                          LONG64(0x7FFFFFFFFFFFFFFF)};
        const LONG64 integer = m_random.Percent(70) ? m_random.PickFrom(integers) : static_cast<LONG64>(bits);
        static const double reals[] = {0.0, -0.0, 1.0, -1.5, 1e308, -1e308, 1e-308, 2958465.99,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity()};
        const double real = m_random.PickFrom(reals);
        std::string description = std::to_string(vt);
        switch (vt) {
        case VT_EMPTY: case VT_NULL: break;
        case VT_I1: V_I1(&holder) = static_cast<CHAR>(integer); break;
        case VT_I2: V_I2(&holder) = static_cast<SHORT>(integer); break;
        case VT_I4: V_I4(&holder) = static_cast<LONG>(integer); break;
        case VT_INT: V_INT(&holder) = static_cast<INT>(integer); break;
        case VT_I8: V_I8(&holder) = integer; break;
        case VT_UI1: V_UI1(&holder) = static_cast<BYTE>(integer); break;
        case VT_UI2: V_UI2(&holder) = static_cast<USHORT>(integer); break;
        case VT_UI4: V_UI4(&holder) = static_cast<ULONG>(integer); break;
        case VT_UINT: V_UINT(&holder) = static_cast<UINT>(integer); break;
        case VT_UI8: V_UI8(&holder) = static_cast<ULONG64>(integer); break;
        case VT_R4: V_R4(&holder) = static_cast<float>(real); break;
        case VT_R8: V_R8(&holder) = real; break;
        case VT_DATE: V_DATE(&holder) = real; break;
        case VT_CY: V_CY(&holder).int64 = integer; break;
        // DISP_E_PARAMNOTFOUND is the mark of an omitted argument, so more than half of these
        // errors look like a parameter left out.
        case VT_ERROR: V_ERROR(&holder) = m_random.Percent(60) ? DISP_E_PARAMNOTFOUND : static_cast<SCODE>(bits); break;
        // One time in five the value is the low 16 bits of the random number, which is mostly
        // neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0).
        case VT_BOOL: V_BOOL(&holder) = m_random.Percent(80) ? (m_random.Percent(50) ? VARIANT_TRUE : VARIANT_FALSE)
                                                               : static_cast<VARIANT_BOOL>(bits);
            break;
        case VT_DECIMAL: {
            DECIMAL& decimal = V_DECIMAL(&holder);
            memset(&decimal, 0, sizeof decimal);
            // A DECIMAL allows scales from 0 to 28, which is what Below(29) gives; one time in ten
            // the scale comes from the whole byte instead. The sign byte likewise is either 0 or
            // DECIMAL_NEG, or now and then arbitrary.
            decimal.scale = static_cast<BYTE>(m_random.Percent(90) ? m_random.Below(29) : m_random.Below(256));
            decimal.sign = m_random.Percent(90) ? (m_random.Percent(50) ? DECIMAL_NEG : 0) : static_cast<BYTE>(bits);
            decimal.Hi32 = m_random.Percent(50) ? 0 : static_cast<ULONG>(bits >> 32);
            decimal.Lo64 = static_cast<ULONGLONG>(integer);
            break;
        }
        case VT_BSTR: {
            Bstr text = NewText(true);
            description = text.get() ? "BSTR(" + std::to_string(SysStringLen(text.get())) + ")" : "BSTR(null)";
            V_BSTR(&holder) = text.release();
            break;
        }
        case VT_DISPATCH: case VT_UNKNOWN: {
            IUnknown* object = RandomObject(vt == VT_DISPATCH);
            NoteHolders(object);
            description = (vt == VT_DISPATCH ? "DISPATCH " : "UNKNOWN ") + NameOfObject(object);
            if (vt == VT_DISPATCH) {
                V_DISPATCH(&holder) = object ? AsDispatch(object) : nullptr;
                if (!V_DISPATCH(&holder) && object) vt = VT_UNKNOWN;  // answers IUnknown alone
            }
            if (vt == VT_UNKNOWN) V_UNKNOWN(&holder) = object;
            // The holder releases this reference when it is cleared, so the pool's count is back
            // where it was once the arguments are gone.
            if (object) object->AddRef();
            break;
        }
        // Reached for VT_ARRAY, which says nothing of the elements. The element type is chosen
        // here and joined to vt, so callers have to read the type from the holder and not rely on
        // the one they asked for.
        default: {
            static const VARTYPE elements[] = {VT_I4, VT_UI1, VT_R8, VT_BOOL, VT_BSTR, VT_VARIANT, VT_DISPATCH};
            const VARTYPE element = m_random.PickFrom(elements);
            V_ARRAY(&holder) = NewArray(element, description);
            vt = static_cast<VARTYPE>(VT_ARRAY | element);
            break;
        }
        }
        // Written last, because the DECIMAL case clears the type field along with its value and
        // because the object and array cases may change vt on the way.
        V_VT(&holder) = vt;
        return description;
    }

    // Types listed twice are drawn twice as often. VT_ARRAY leaves the element type to FillValue,
    // and VT_VARIANT asks RandomArgument for a reference to a VARIANT, as it cannot be passed by
    // value.
    VARTYPE RandomType() {
        static const VARTYPE types[] = {VT_EMPTY, VT_NULL, VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4,
                                        VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BSTR,
                                        VT_DISPATCH, VT_DISPATCH, VT_UNKNOWN, VT_ERROR, VT_BOOL, VT_DECIMAL,
                                        VT_ARRAY, VT_VARIANT, VT_VARIANT};
        return m_random.PickFrom(types);
    }

    // One argument of any type, by value or by reference (to a holder, or a null pointer).
    Built RandomArgument(int depth) {
        // Zeroed first, so the reserved fields and the unused part of the value are 0 in whatever
        // goes out.
        Built built = {};
        if (m_random.Percent(4)) {
            static const VARTYPE invalid[] = {VT_VOID, VT_HRESULT, VT_PTR, VT_SAFEARRAY, VT_CARRAY, VT_USERDEFINED,
                                              VT_LPSTR, VT_LPWSTR, VT_FILETIME, VT_BLOB, VT_CLSID, 0x0FFF, 0x7FFF,
                                              VT_VECTOR | VT_I4, VT_ARRAY | VT_EMPTY, VT_BYREF | VT_EMPTY,
                                              VT_BYREF | VT_NULL, VT_VARIANT, 0x0FFF | VT_BYREF};
            V_VT(&built.value) = m_random.PickFrom(invalid);  // every value field zero
            built.description = "invalid " + std::to_string(V_VT(&built.value));
            return built;
        }
        VARTYPE vt = RandomType();
        const bool byReference = vt == VT_VARIANT || m_random.Percent(40);
        if (!byReference) {
            // The owner keeps the text, array or object, and the argument is a bitwise copy with
            // the same pointers. That is how a by-value argument reaches a callee: it may read it,
            // but the caller frees it.
            Variant& owner = m_byValue.emplace_back();
            built.description = FillValue(*owner.ptr(), vt);
            built.value = owner.get();
            if (owner.vt() == VT_BSTR && V_BSTR(owner.ptr()))
                m_byValueTexts.emplace_back(V_BSTR(owner.ptr()),
                                            std::string(reinterpret_cast<const char*>(V_BSTR(owner.ptr())),
                                                        SysStringByteLen(V_BSTR(owner.ptr()))));
            return built;
        }
        Variant& holder = NewHolder();
        if (vt == VT_VARIANT) {
            // The depth limits the recursion: levels 0 and 1 may nest once more and level 2 may
            // not, so a chain of references to VARIANTs always ends.
            if (depth < 2 && m_random.Percent(15)) {
                Built inner = RandomArgument(depth + 1);
                // Clearing a by-reference VARIANT frees nothing behind it, so its bytes can simply
                // be taken over. A by-value one still belongs to the set, and without VariantCopy
                // the same text or array would be freed twice.
                if (V_ISBYREF(&inner.value)) {
                    *holder.ptr() = inner.value;  // a reference to a reference: nothing to free here
                } else {
                    VariantCopy(holder.ptr(), &inner.value);  // the holder's own copy; invalid types stay empty
                }
                built.description = "ref VARIANT -> " + inner.description;
            } else {
                VARTYPE inner = RandomType();
                // A VARIANT cannot directly hold a VT_VARIANT without a reference, so that draw
                // becomes a long.
                if (inner == VT_VARIANT) inner = VT_I4;
                built.description = "ref VARIANT " + FillValue(*holder.ptr(), inner);
            }
            V_VT(&built.value) = VT_VARIANT | VT_BYREF;
            V_VARIANTREF(&built.value) = holder.ptr();
        } else {
            built.description = "ref " + FillValue(*holder.ptr(), vt);
            // Uses the holder's type and not vt, since FillValue has turned VT_ARRAY into VT_ARRAY
            // joined with an element type.
            V_VT(&built.value) = static_cast<VARTYPE>(holder.vt() | VT_BYREF);
            V_BYREF(&built.value) = ValueSlotOf(holder);
            if (vt == VT_ARRAY) V_BYREF(&built.value) = &V_ARRAY(holder.ptr());
        }
        // The type still says "by reference" while the pointer is null. The holder stays in
        // m_holders and is freed as usual.
        if (m_random.Percent(6)) {
            V_BYREF(&built.value) = nullptr;
            built.description += " (null pointer)";
        }
        return built;
    }

    IUnknown* ObjectFor(ParameterKind kind) {
        if (m_random.Percent(25)) return RandomObject(true);
        switch (kind) {
        case ParameterKind::HostCollection: return AsDispatch(m_pool.hostCollection.Get());
        case ParameterKind::TestLog: return AsDispatch(m_pool.testLog.Get());
        case ParameterKind::TestError: return AsDispatch(m_pool.testError.Get());
        case ParameterKind::Collection: return AsDispatch(m_pool.collection.Get());
        default: return m_random.Percent(50) ? nullptr : m_pool.dispatches[0].Get();
        }
    }

    // An argument of the type the parameter asks for, in one of the forms callers use.
    Built FittingArgument(ParameterKind kind) {
        // A VARIANT parameter takes anything, so any argument fits it. For the other kinds one
        // argument in ten is arbitrary as well, which brings type mismatches into calls that are
        // otherwise well formed.
        if (kind == ParameterKind::Variant || m_random.Percent(10)) return RandomArgument(0);
        Built built = {};
        Variant& holder = NewHolder();
        switch (kind) {
        case ParameterKind::Text: {
            Bstr text = NewText(true);
            built.description = text.get() ? "text(" + std::to_string(SysStringLen(text.get())) + ")" : "text(null)";
            *holder.ptr() = {};
            V_VT(holder.ptr()) = VT_BSTR;
            V_BSTR(holder.ptr()) = text.release();
            break;
        }
        case ParameterKind::Boolean:
            V_VT(holder.ptr()) = VT_BOOL;
            V_BOOL(holder.ptr()) = m_random.Percent(50) ? VARIANT_TRUE : VARIANT_FALSE;
            built.description = "boolean";
            break;
        case ParameterKind::Long:
            V_VT(holder.ptr()) = VT_I4;
            V_I4(holder.ptr()) = static_cast<LONG>(m_random.Next());
            built.description = "long";
            break;
        default: {
            IUnknown* object = ObjectFor(kind);
            NoteHolders(object);
            IDispatch* dispatch = object ? AsDispatch(object) : nullptr;
            // A null object goes out as VT_DISPATCH with a null pointer; VT_UNKNOWN is left for an
            // object that does not answer IDispatch.
            V_VT(holder.ptr()) = dispatch || !object ? VT_DISPATCH : VT_UNKNOWN;
            // The two pointers share their place in the union and IDispatch derives from IUnknown,
            // so one assignment serves both types.
            V_UNKNOWN(holder.ptr()) = dispatch ? dispatch : object;
            if (object) object->AddRef();
            built.description = "object " + NameOfObject(object);
            break;
        }
        }
        // A Long goes by value without a draw, since KindOf gives that kind to parameters in which
        // it found no pointer type it knows. The others choose between by value, a typed reference
        // and a reference to a VARIANT.
        switch (kind == ParameterKind::Long ? 0 : m_random.Below(3)) {
        case 0: {  // by value, the holder keeps it
            built.value = holder.get();
            if (holder.vt() == VT_BSTR && V_BSTR(holder.ptr()))
                m_byValueTexts.emplace_back(V_BSTR(holder.ptr()),
                                            std::string(reinterpret_cast<const char*>(V_BSTR(holder.ptr())),
                                                        SysStringByteLen(V_BSTR(holder.ptr()))));
            built.description += " by value";
            break;
        }
        case 1:  // typed reference
            V_VT(&built.value) = static_cast<VARTYPE>(holder.vt() | VT_BYREF);
            V_BYREF(&built.value) = ValueSlotOf(holder);
            built.description += " by reference";
            break;
        default:  // a script variable
            V_VT(&built.value) = VT_VARIANT | VT_BYREF;
            V_VARIANTREF(&built.value) = holder.ptr();
            built.description += " as variable";
            break;
        }
        return built;
    }

    FuzzRandom& m_random;
    ObjectPool& m_pool;
    std::vector<VARIANTARG> m_arguments;  // in parameter order
    std::vector<std::string> m_descriptions;
    std::deque<Variant> m_byValue;
    // Arguments point to these Variants and into them. A deque leaves its elements in place when
    // one is added at the end, whereas a vector would move them and leave the earlier pointers
    // dangling.
    std::deque<Variant> m_holders;
    // Each BSTR is owned by m_byValue or m_holders; the string beside it holds the bytes as they
    // were when the argument was made.
    std::vector<std::pair<BSTR, std::string>> m_byValueTexts;
    bool m_lendsHolders = false;
    std::unique_ptr<GuardedArray<VARIANTARG>> m_rgvarg;
    std::unique_ptr<GuardedArray<DISPID>> m_names;
    std::vector<VARIANTARG> m_expected;
    DISPPARAMS m_params = {};
};

// Each name brings a trailing bar and the last one is taken off at the end. Bits beyond the four
// known flags are shown in hex: 0x13 gives "METHOD|GET|0x10".
std::string FlagsText(WORD flags) {
    std::string text;
    if (flags & DISPATCH_METHOD) text += "METHOD|";
    if (flags & DISPATCH_PROPERTYGET) text += "GET|";
    if (flags & DISPATCH_PROPERTYPUT) text += "PUT|";
    if (flags & DISPATCH_PROPERTYPUTREF) text += "PUTREF|";
    if (flags & ~0xF) text += Hex(flags & ~0xF) + "|";
    if (text.empty()) return "0";
    text.pop_back();
    return text;
}

// One round: a fresh pool and one new plug-in object per class, used for a run of calls and then
// let go. Run comes first, then Finish. The failure counter belongs to RunDispatchFuzz and is
// shared by the rounds, so the limit holds for the whole run.
class FuzzRound {
public:
    FuzzRound(uint64_t seed, size_t& failures, size_t maxFailures)
        : m_random(seed), m_failures(failures), m_maxFailures(maxFailures) {}

    void Run(size_t calls) {
        for (const ExpectedClass& expected : ExpectedClasses()) {
            ComPtr<IDispatch> object;
            HRESULT hr = CoCreateInstance(expected.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(object.GetAddressOf()));
            ASSERT_EQ(hr, S_OK) << Narrow(expected.className);
            // Kept in the order of ExpectedClasses(), because the cases use one index for the
            // object, its shapes and its expected class.
            m_objects.push_back(object);
        }
        for (size_t call = 0; call < calls && m_failures < m_maxFailures; ++call) {
            g_current.call = call;
            // Of the numbers 0 to 99, 0 to 87 lead to Invoke, 88 to 93 to GetIDsOfNames and 94 to
            // 99 to the type information methods.
            const size_t kind = m_random.Below(100);
            if (kind < 88) {
                InvokeCase();
            } else if (kind < 94) {
                NamesCase();
            } else {
                TypeInfoCase();
            }
        }
    }

    // The round's end: what the plug-in held is let go with its objects.
    void Finish() {
        // The plug-in's objects go first and the lent holders after them, so that nobody but the
        // pool should still refer to the counted objects. The test log stays, as it is itself one
        // of them.
        m_objects.clear();
        // The collections and the record may keep what the plug-in added to them.
        m_pool.hostCollection.Reset();
        m_pool.testError.Reset();
        m_pool.collection.Reset();
        g_current.description = "end of round";
        const std::vector<IUnknown*> counted = m_pool.Counted();
        for (size_t index = 0; index < counted.size(); ++index) {
            // The one reference allowed is the pool's own; a count of 3 is reported as 2
            // references still held.
            if (CountOf(counted[index]) != 1) Fail("object " + std::to_string(index) + " still held (" +
                                                   std::to_string(CountOf(counted[index]) - 1) + " references) after the round");
        }
    }

private:
    // ADD_FAILURE records the problem without stopping the run; the counter does that once it
    // reaches the limit. The cases join the problems of one call into one text, so a call counts
    // as one failure however many checks it misses. The replay number is worked out as in
    // ReportCrash.
    void Fail(const std::string& problem) {
        ++m_failures;
        ADD_FAILURE() << problem << "\n  in: run seed " << Hex(g_current.runSeed) << ", round " << g_current.round
                      << " (seed " << Hex(g_current.roundSeed) << (g_current.tracesFail ? ", traces fail" : "")
                      << "), call " << g_current.call << ": " << g_current.description << "\n  replay: dispatch_fuzz_tests --fuzz-seed=" << Hex(g_current.runSeed)
                      << " --fuzz-calls=" << (g_current.round * g_current.callsPerRound + g_current.call + 1);
    }

    void InvokeCase() {
        const size_t target = m_random.Below(m_objects.size());
        const std::vector<MemberShape>& members = Shapes()[target];
        // Taken before the arguments exist and compared after they are destroyed, so the
        // references held by the arguments themselves appear in neither list.
        const std::vector<ULONG> before = m_pool.Counts();
        // Held by pointer so that the set can be destroyed in the middle of this method, before
        // the counts are taken again.
        auto owned = std::make_unique<ArgumentSet>(m_random, m_pool);
        ArgumentSet& arguments = *owned;
        std::vector<DISPID> names;
        DISPID member = 0;
        WORD flags = 0;
        // Set when flags and argument count follow the member's shape. Only then is a success code
        // other than S_OK counted as a problem.
        bool wellFormed = false;
        std::string memberName;

        if (m_random.Percent(55)) {
            // A call as a late-bound client makes it, sometimes with unfitting arguments.
            const MemberShape& shape = members[m_random.Below(members.size())];
            member = shape.id;
            memberName = shape.name;
            wellFormed = true;
            switch (shape.kind) {
            // Late-bound clients that cannot tell a property read from a function call set both
            // flags, so a member has to accept the pair as well as its own flag.
            case INVOKE_PROPERTYGET: flags = m_random.Percent(50) ? DISPATCH_PROPERTYGET : DISPATCH_METHOD | DISPATCH_PROPERTYGET; break;
            case INVOKE_PROPERTYPUT: flags = DISPATCH_PROPERTYPUT; break;
            case INVOKE_PROPERTYPUTREF: flags = DISPATCH_PROPERTYPUTREF; break;
            default: flags = m_random.Percent(50) ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET; break;
            }
            const bool put = shape.kind == INVOKE_PROPERTYPUT || shape.kind == INVOKE_PROPERTYPUTREF;
            size_t count = shape.parameters.size();
            // Leaves an optional last argument out altogether two times in five. If it is passed,
            // the loop below replaces it with the "missing" mark in 30 of 100 cases, so both ways
            // of omitting it occur.
            if (shape.lastOptional && m_random.Percent(40)) --count;
            for (size_t index = 0; index < count; ++index) {
                if (shape.lastOptional && index + 1 == shape.parameters.size() && m_random.Percent(30)) {
                    arguments.AddMissing();
                } else {
                    arguments.AddFitting(shape.parameters[index]);
                }
            }
            if (put) {
                // Names belong to the first elements of rgvarg. Reversing the arguments has put
                // the last parameter, the new value, at index 0, and that is the one a property
                // put must name DISPID_PROPERTYPUT.
                names.push_back(DISPID_PROPERTYPUT);
            } else if (count > 0 && m_random.Percent(25)) {
                // All by name, in an order of their own: named arguments come first in the
                // array, so the names list the parameters in reverse.
                for (size_t index = count; index-- > 0;) names.push_back(static_cast<DISPID>(index));
            }
        } else {
            // In the remaining calls the member, flags, arguments and names are drawn without
            // regard to each other. Six in ten still use an id of the class, so that the call gets
            // past the lookup of the member.
            static const DISPID odd[] = {0, DISPID_UNKNOWN, DISPID_PROPERTYPUT, DISPID_NEWENUM, DISPID_EVALUATE,
                                         0x40030002, 0x40030006, 0x60030005, 0x6003000B, 0x7FFFFFFF, 0x60020000};
            if (m_random.Percent(60)) {
                member = members[m_random.Below(members.size())].id;
            } else {
                member = m_random.Percent(80) ? m_random.PickFrom(odd) : static_cast<DISPID>(m_random.Next());
            }
            // 0 to 15 covers the combinations of the four DISPATCH flags, including none. A few
            // calls then get 16 arbitrary bits instead.
            flags = static_cast<WORD>(m_random.Below(16));
            if (m_random.Percent(3)) flags = static_cast<WORD>(m_random.Next());
            const size_t count = m_random.Below(9);
            for (size_t index = 0; index < count; ++index) arguments.AddRandom();
            if (m_random.Percent(40)) {
                // One time in ten there are more names than arguments: with 3 arguments 4 or 5
                // names, otherwise 0 to 3. The names may repeat an earlier one, be negative or lie
                // far beyond the parameters.
                const size_t named = m_random.Percent(10) ? count + 1 + m_random.Below(2) : m_random.Below(count + 1);
                for (size_t index = 0; index < named; ++index) {
                    switch (m_random.Below(5)) {
                    case 0: names.push_back(DISPID_PROPERTYPUT); break;
                    case 1: names.push_back(static_cast<DISPID>(m_random.Below(8))); break;
                    case 2: names.push_back(names.empty() ? 0 : names[m_random.Below(names.size())]); break;
                    case 3: names.push_back(-static_cast<DISPID>(m_random.Below(10))); break;
                    default: names.push_back(static_cast<DISPID>(m_random.Next())); break;
                    }
                }
            }
        }

        const bool nullParams = m_random.Percent(3);
        const bool nullResult = m_random.Percent(15);
        const bool nullException = m_random.Percent(15);
        const bool nullArgumentError = m_random.Percent(15);
        const bool otherIid = m_random.Percent(2);
        DISPPARAMS* params = arguments.Build(names, m_random.Percent(50));

        std::ostringstream description;
        description << "Invoke on " << Narrow(ExpectedClasses()[target].className) << " of " << Hex(static_cast<ULONG>(member))
                    << (memberName.empty() ? "" : " " + memberName) << " flags " << FlagsText(flags) << " args "
                    << arguments.Describe() << " names [";
        for (DISPID name : names) description << static_cast<long>(name) << " ";
        description << "]" << (nullParams ? " null params" : "") << (nullResult ? " null result" : "")
                    << (nullException ? " null excepinfo" : "") << (nullArgumentError ? " null argerr" : "")
                    << (otherIid ? " iid IDispatch" : "");
        g_current.description = description.str();

        Variant result;
        // Starts at zero, so a field that is set after the call was filled by the callee. When a
        // null pointer is passed instead, it stays zero and the checks that need it are skipped.
        EXCEPINFO exception = {};
        // Starts far above the number of arguments, so a callee that reports a bad argument
        // without setting the index fails the puArgErr check below.
        UINT argumentError = 0xDEADBEEF;
        HRESULT hr = m_objects[target]->Invoke(member, otherIid ? IID_IDispatch : IID_NULL, LOCALE_USER_DEFAULT, flags,
                                               nullParams ? nullptr : params, nullResult ? nullptr : result.out(),
                                               nullException ? nullptr : &exception,
                                               nullArgumentError ? nullptr : &argumentError);

        ++(SUCCEEDED(hr) ? g_outcomes.succeeded : hr == DISP_E_EXCEPTION ? g_outcomes.memberFailed : g_outcomes.refused);
        // Has to run while the set still exists, that is before owned.reset().
        std::string problems = arguments.Unchanged();
        // A server may put off filling the EXCEPINFO and leave a function for it; calling it first
        // lets the checks below see the final fields.
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        if (FAILED(hr) && !IsAllowedFailure(hr)) problems += "returned " + Hex(static_cast<ULONG>(hr)) + ", not a COM code; ";
        // The error may be given in wCode or in scode, so only both being zero means that nothing
        // was reported.
        if (hr == DISP_E_EXCEPTION && !nullException && exception.scode == 0 && exception.wCode == 0)
            problems += "DISP_E_EXCEPTION without EXCEPINFO; ";
        if (hr == DISP_E_EXCEPTION && !nullException && exception.wCode == 0 && SUCCEEDED(exception.scode))
            problems += "DISP_E_EXCEPTION with a success code in EXCEPINFO; ";
        if (hr != DISP_E_EXCEPTION && (exception.bstrSource || exception.bstrDescription || exception.scode))
            problems += "EXCEPINFO filled for " + Hex(static_cast<ULONG>(hr)) + "; ";
        // The index counts in rgvarg and has a meaning only for these two codes; it must lie
        // between 0 and cArgs - 1. Without arguments there is no valid index, so the check is left
        // out.
        if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && !nullArgumentError && !nullParams &&
            params->cArgs > 0 && argumentError >= params->cArgs)
            problems += "puArgErr " + std::to_string(argumentError) + " outside the " + std::to_string(params->cArgs) + " arguments; ";
        if (wellFormed && SUCCEEDED(hr) && hr != S_OK) problems += "success code " + Hex(static_cast<ULONG>(hr)) + "; ";
        // The caller of Invoke owns these strings. Each temporary Bstr takes one over and frees it
        // at the end of its statement; a null one needs nothing.
        Bstr::Attach(exception.bstrSource);
        Bstr::Attach(exception.bstrDescription);
        Bstr::Attach(exception.bstrHelpFile);
        // VariantClear refuses a type it does not know, which shows up a malformed result. It also
        // drops an object the result may hold, so it has to come before the counts are taken
        // again.
        if (!nullResult && FAILED(VariantClear(result.ptr()))) problems += "result not a valid VARIANT; ";

        // A successful property put may store a lent object and let go of the one it had, so
        // counts may move either way. Finish checks later that such references were given back.
        const bool mayKeep = SUCCEEDED(hr) && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
        const bool lendsHolders = arguments.lendsHolders();
        owned.reset();
        const std::vector<ULONG> after = m_pool.Counts();
        for (size_t index = 0; index < before.size(); ++index) {
            // Accepts an equal count, whatever follows a put that may keep its value, and a rise
            // when a lent holder may have stored the object. A fall without a put is reported,
            // because it means a reference was released that the callee did not own.
            if (after[index] == before[index] || mayKeep || (lendsHolders && after[index] > before[index])) continue;
            problems += "object " + std::to_string(index) + " went from " + std::to_string(before[index]) + " to " +
                        std::to_string(after[index]) + " references; ";
        }
        if (!problems.empty()) Fail(problems + "(hr " + Hex(static_cast<ULONG>(hr)) + ")");
    }

    void NamesCase() {
        const size_t target = m_random.Below(m_objects.size());
        const ExpectedClass& expected = ExpectedClasses()[target];
        static const wchar_t* const others[] = {L"", L"Nothing", L"sRefObjName", L"iMsg", L"bCheckToAddFlag",
                                                L"Log", L"M_CTESTS", L"g_lcurrentstep", L"Execute", L"TestID"};
        std::vector<std::wstring> texts;
        const size_t count = m_random.Below(5);
        for (size_t index = 0; index < count; ++index) {
            if (m_random.Percent(50)) {
                texts.push_back(expected.functions[m_random.Below(expected.functions.size())].name);
            } else {
                texts.push_back(m_random.PickFrom(others));
            }
        }
        std::vector<LPOLESTR> pointers;
        // The pointers lead into the strings in texts, which must not be changed or moved from
        // here until the call is over.
        for (std::wstring& text : texts) pointers.push_back(text.data());
        const bool nullName = !pointers.empty() && m_random.Percent(5);
        if (nullName) pointers[m_random.Below(pointers.size())] = nullptr;
        GuardedArray<LPOLESTR> names(pointers);
        // Both arrays end at a guard page, so touching an element past count faults. The ids start
        // with a fixed value, so a callee that reports success without writing them can be caught
        // when the first id is compared.
        GuardedArray<DISPID> ids(std::vector<DISPID>(count, 0x12345678));
        const bool nullNames = m_random.Percent(4);
        const bool nullIds = m_random.Percent(4);
        const bool otherIid = m_random.Percent(4);

        std::ostringstream description;
        description << "GetIDsOfNames on " << Narrow(expected.className) << " of " << count << " names [";
        for (const std::wstring& text : texts) description << Narrow(text) << " ";
        description << "]" << (nullName ? " one null" : "") << (nullNames ? " null names" : "")
                    << (nullIds ? " null ids" : "") << (otherIid ? " iid IDispatch" : "");
        g_current.description = description.str();

        HRESULT hr = m_objects[target]->GetIDsOfNames(otherIid ? IID_IDispatch : IID_NULL, nullNames ? nullptr : names.data(),
                                                      static_cast<UINT>(count), LOCALE_USER_DEFAULT,
                                                      nullIds ? nullptr : ids.data());
        std::string problems;
        if (FAILED(hr) && !IsAllowedFailure(hr)) problems += "returned " + Hex(static_cast<ULONG>(hr)) + ", not a COM code; ";
        if (SUCCEEDED(hr) && hr != S_OK) problems += "success code " + Hex(static_cast<ULONG>(hr)) + "; ";
        // The first text names the member and the others its parameters, so only the first id can
        // be compared with a member's. DISP_E_UNKNOWNNAME is included because the names that were
        // found still get their ids when another one is unknown. Names are compared without regard
        // to case.
        if ((hr == S_OK || hr == DISP_E_UNKNOWNNAME) && count > 0 && !nullName && !otherIid) {
            for (const ExpectedFunction& function : expected.functions) {
                if (CompareStringOrdinal(texts[0].c_str(), -1, function.name, -1, TRUE) == CSTR_EQUAL &&
                    ids.data()[0] != function.id)
                    problems += "the member's name gave " + Hex(static_cast<ULONG>(ids.data()[0])) + "; ";
            }
        }
        if (!problems.empty()) Fail(problems + "(hr " + Hex(static_cast<ULONG>(hr)) + ")");
    }

    void TypeInfoCase() {
        const size_t target = m_random.Below(m_objects.size());
        IDispatch* object = m_objects[target].Get();
        std::string problems;
        if (m_random.Percent(30)) {
            const bool nullCount = m_random.Percent(30);
            g_current.description = std::string("GetTypeInfoCount") + (nullCount ? " null" : "");
            // Starts at a value other than the expected 1, so a count that was not written is
            // noticed.
            UINT count = 77;
            HRESULT hr = object->GetTypeInfoCount(nullCount ? nullptr : &count);
            if (nullCount && hr != E_POINTER && hr != E_INVALIDARG) problems += "null count gave " + Hex(static_cast<ULONG>(hr)) + "; ";
            if (!nullCount && (hr != S_OK || count != 1)) problems += "count " + std::to_string(count) + "; ";
        } else {
            // Index 0 stands twice in the table to be drawn more often, being the only one an
            // object with one type information accepts.
            static const UINT indices[] = {0, 0, 1, 2, 0xFFFFFFFF, 0x80000000};
            const UINT index = m_random.PickFrom(indices);
            const bool nullInfo = m_random.Percent(20);
            const LCID lcid = m_random.Percent(70) ? LOCALE_USER_DEFAULT : static_cast<LCID>(m_random.Next());
            g_current.description = "GetTypeInfo " + std::to_string(index) + " lcid " + Hex(lcid) + (nullInfo ? " null" : "");
            ComPtr<ITypeInfo> info;
            HRESULT hr = object->GetTypeInfo(index, lcid, nullInfo ? nullptr : info.GetAddressOf());
            if (FAILED(hr) && !IsAllowedFailure(hr)) problems += "returned " + Hex(static_cast<ULONG>(hr)) + "; ";
            // Success is right only for index 0 with a place for the result, and then the result
            // must be there.
            if (SUCCEEDED(hr) && (index != 0 || nullInfo || !info)) problems += "succeeded; ";
            if (FAILED(hr) && info) problems += "failed and gave type information; ";
            if (hr == S_OK && index == 0 && info) {
                TYPEATTR* attributes = nullptr;
                if (SUCCEEDED(info->GetTypeAttr(&attributes))) {
                    if (attributes->guid != ExpectedClasses()[target].iid) problems += "type information of another interface; ";
                    // The attributes belong to the type information and have to be returned
                    // through it, before info releases its reference.
                    info->ReleaseTypeAttr(attributes);
                }
            }
            if (index == 0 && !nullInfo && hr != S_OK) problems += "index 0 gave " + Hex(static_cast<ULONG>(hr)) + "; ";
        }
        if (!problems.empty()) Fail(problems);
    }

    FuzzRandom m_random;
    size_t& m_failures;
    size_t m_maxFailures;
    ObjectPool m_pool;
    // Declared after m_pool and so destroyed before it: the plug-in's objects let go of what they
    // hold while the pool still has its own references.
    std::vector<ComPtr<IDispatch>> m_objects;
};

// The outside classes the plug-in creates, offered in this apartment. The logging service
// counts trace lines without keeping them; the registry stand-in refuses every write.
class OutsideClasses {
public:
    OutsideClasses()
        : m_components(MakeFaults(),
                       [this](REFIID iid, void** object) {
                           ComPtr<LoggingServiceStandIn> service = MakeObject<LoggingServiceStandIn>();
                           service->DiscardLines(true);
                           // Kept so that FailTraces can reach the services already handed out; a
                           // new one is made for each request.
                           m_services.push_back(service);
                           return service->QueryInterface(iid, object);
                       },
                       platform::CreatorOf<MessagingServiceStandIn>()) {}

    // With a failing logging service every traced member fails towards its caller: the
    // calls that must come back as DISP_E_EXCEPTION.
    void FailTraces(bool fail) {
        // E_FAIL is not among the codes IsAllowedFailure accepts, so a member whose trace failure
        // came straight out of Invoke would be reported. The setting reaches the services created
        // up to this point.
        for (const auto& service : m_services) service->FailAllTraces(fail ? E_FAIL : S_OK);
    }

private:
    static std::shared_ptr<platform::FaultPlan> MakeFaults() {
        auto faults = std::make_shared<platform::FaultPlan>();
        platform::RefuseRegistryWrites(*faults);
        return faults;
    }

    // Declared before m_components, so the creator function, which adds to this list, finds it
    // constructed and is gone before the list is destroyed.
    std::vector<ComPtr<LoggingServiceStandIn>> m_services;
    plov::vetro::HostComponents m_components;
};

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// The plug-in's own DllCanUnloadNow, from the DLL COM loaded.
CanUnloadNow PluginCanUnloadNow() {
    // Finds only a DLL that is already in the process, so an object must have been created before,
    // and adds no reference to it. The function is fetched by ordinal 1, which the DLL's export
    // list has to keep for it.
    HMODULE module = GetModuleHandleW(L"PLOV204618.dll");
    if (!module) return nullptr;
    return reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))));
}

// The size passed along tells the system that the larger structure is meant, which makes the cast
// work. A failed query gives 0.
size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return 0;
    // Wine leaves PrivateUsage at 0; the page file usage is the same commit charge there.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// Growth of private bytes from the first measured round to the last that counts as none.
constexpr size_t kPrivateBytesSlack = 4 * 1024 * 1024;

// Base 0 lets the prefix decide: "0x10" is 16, "010" is 8 and "10" is 10. An empty text or
// trailing characters, as in "12x", give no value, and the caller keeps the setting it had.
std::optional<uint64_t> NumberFrom(const std::wstring& text) {
    if (text.empty()) return std::nullopt;
    wchar_t* end = nullptr;
    uint64_t value = wcstoull(text.c_str(), &end, 0);
    if (!end || *end) return std::nullopt;
    return value;
}

}  // namespace

FuzzSettings SettingsFromCommandLine(FuzzSettings settings) {
    wchar_t buffer[64];
    // The length is 0 for a missing or empty variable. If the text does not fit, it is the size
    // needed, at least 64, and the buffer is not used.
    if (DWORD length = GetEnvironmentVariableW(L"PLOV_FUZZ_SEED", buffer, 64); length && length < 64)
        if (auto seed = NumberFrom(buffer)) settings.seed = *seed;
    if (DWORD length = GetEnvironmentVariableW(L"PLOV_FUZZ_CALLS", buffer, 64); length && length < 64)
        if (auto calls = NumberFrom(buffer)) settings.calls = static_cast<size_t>(*calls);
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Starts at 1 to pass over the program name. The environment was read before, so a flag found
    // here overrides it, and of two equal flags the later one wins. If the command line could not
    // be split, the null array ends the loop at once.
    for (int index = 1; arguments && index < count; ++index) {
        const std::wstring argument = arguments[index];
        const std::wstring seedFlag = L"--fuzz-seed=", callsFlag = L"--fuzz-calls=";
        if (argument.compare(0, seedFlag.size(), seedFlag) == 0) {
            if (auto seed = NumberFrom(argument.substr(seedFlag.size()))) settings.seed = *seed;
        } else if (argument.compare(0, callsFlag.size(), callsFlag) == 0) {
            if (auto calls = NumberFrom(argument.substr(callsFlag.size()))) settings.calls = static_cast<size_t>(*calls);
        }
    }
    // The array and its strings are one block, so a single call frees them; LocalFree accepts
    // null.
    LocalFree(arguments);
    return settings;
}

void RunDispatchFuzz(const FuzzSettings& settings) {
    // Has to exist before the first object is created, since the plug-in asks for these outside
    // classes, and it stays until the end of the run.
    OutsideClasses outside;
    SetUnhandledExceptionFilter(ReportCrash);
    g_current = {};
    g_outcomes = {};
    g_current.runSeed = settings.seed;
    g_current.callsPerRound = settings.callsPerRound;

    {
        // The first collection starts the thread's services in the plug-in, which it keeps
        // (and so do the counts of this process's objects) until the thread ends.
        ComPtr<IDispatch> warmUp;
        ASSERT_EQ(CoCreateInstance(ExpectedClasses()[0].clsid, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(warmUp.GetAddressOf())),
                  S_OK);
    }
    CanUnloadNow canUnloadNow = PluginCanUnloadNow();
    ASSERT_NE(canUnloadNow, nullptr) << "PLOV204618.dll is not loaded";

    size_t failures = 0;
    size_t measuredFrom = 0;
    // Rounds up, and the last round takes what is left. With 300 calls per round, 4000 calls would
    // make (4000 + 299) / 300 = 14 rounds, the last of 4000 - 13 * 300 = 100 calls. callsPerRound
    // must not be 0.
    const size_t rounds = (settings.calls + settings.callsPerRound - 1) / settings.callsPerRound;
    for (size_t round = 0; round < rounds && failures < settings.maxFailures; ++round) {
        g_current.round = round;
        // The seed is derived from the run seed and the round's number, not from earlier draws, so
        // a shorter replay goes through the same rounds.
        g_current.roundSeed = RoundSeed(settings.seed, round);
        // Taken before the round makes its pool, so the same number is expected again after the
        // pool is gone.
        const long objectsBefore = ModuleReferences();
        // Rounds 3, 7, 11 and so on run with a failing logging service. It depends on the round's
        // number alone, so a replay repeats it.
        g_current.tracesFail = round % 4 == 3;
        outside.FailTraces(g_current.tracesFail);
        {
            // The inner scope destroys the round and the pool's last objects before the checks
            // that follow it.
            FuzzRound fuzzRound(g_current.roundSeed, failures, settings.maxFailures);
            fuzzRound.Run(std::min(settings.callsPerRound, settings.calls - round * settings.callsPerRound));
            fuzzRound.Finish();
        }
        g_current.call = settings.callsPerRound;
        g_current.description = "end of round";
        // Holds only if the plug-in has no object left. A failure of this check or the next is
        // recorded by the test but does not count towards maxFailures.
        EXPECT_EQ(canUnloadNow(), S_OK) << "the plug-in still has objects after round " << round << " (seed "
                                        << Hex(g_current.roundSeed) << ")";
        EXPECT_EQ(ModuleReferences(), objectsBefore)
            << "objects of this process still alive after round " << round << " (seed " << Hex(g_current.roundSeed) << ")";
        // Heaps and caches settle in the first rounds.
        if (round == std::min<size_t>(2, rounds - 1)) measuredFrom = PrivateBytes();
    }
    // The last round may have been one with failing traces.
    outside.FailTraces(false);
    // The first measurement is taken after round 2, or after the last round of a shorter run, so
    // growth over several rounds shows only in longer runs.
    const size_t measuredTo = PrivateBytes();
    EXPECT_LE(measuredTo, measuredFrom + kPrivateBytesSlack)
        << "private bytes grew from " << measuredFrom << " to " << measuredTo << " (run seed " << Hex(settings.seed) << ")";
    // Null brings back the default handling, since g_current describes no running call any more.
    SetUnhandledExceptionFilter(nullptr);
    printf("fuzz: %u calls, run seed %s; Invoke: %u succeeded, %u DISP_E_EXCEPTION, %u refused; "
           "private bytes %u -> %u\n",
           static_cast<unsigned>(settings.calls), Hex(settings.seed).c_str(), static_cast<unsigned>(g_outcomes.succeeded),
           static_cast<unsigned>(g_outcomes.memberFailed), static_cast<unsigned>(g_outcomes.refused),
           static_cast<unsigned>(measuredFrom), static_cast<unsigned>(measuredTo));
}

}  // namespace plov::testing
