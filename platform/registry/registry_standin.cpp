/*
 * Offers COM objects for registry access that work on the real Windows registry, with planned
 * faults mixed in. RegistryAccessStandIn opens a key from a path; the key hands out collections
 * that read its values or create further keys. Keys and collections descending from one access
 * object share its FaultPlan, and a key and its collections share one OpenedKey, whose handle
 * closes when the last of them goes. They can be called early bound or through InvokeMember, and
 * both routes end in the same private function, so faults and errors do not depend on the route.
 */
#include "registry_standin.h"

#include "late_binding.h"

#include <cstring>
#include <optional>
#include <vector>

namespace plov::platform {

namespace {

// The names under which the fault plan knows the operations. Each is passed to Hit before the work
// it stands for, so an operation stopped there has not touched the registry.
constexpr const wchar_t* kCreate = L"RegistryAccess.Create";
constexpr const wchar_t* kOpenKey = L"RegistryAccess.OpenKey";
constexpr const wchar_t* kGetDefault = L"RegistryKey.GetDefaultValue";
constexpr const wchar_t* kSetDefault = L"RegistryKey.SetDefaultValue";
constexpr const wchar_t* kValues = L"RegistryKey.Values";
constexpr const wchar_t* kSubKeys = L"RegistryKey.SubKeys";
constexpr const wchar_t* kItem = L"RegistryValues.Item";
constexpr const wchar_t* kAdd = L"RegistrySubKeys.Add";

// Each class has its own member table, so a number can mean different things: 1 is OpenKey,
// DefaultValue, Add or Name, depending on the object. DISPID_VALUE is 0 and marks the default
// member, which lets a script leave out the name Item or Value.
constexpr DISPID kDispOpenKey = 1;
constexpr DISPID kDispDefaultValue = 1;
constexpr DISPID kDispValues = 2;
constexpr DISPID kDispSubKeys = 3;
constexpr DISPID kDispItem = DISPID_VALUE;
constexpr DISPID kDispAdd = 1;
constexpr DISPID kDispValueData = DISPID_VALUE;
constexpr DISPID kDispValueName = 1;

// COM treats a null BSTR as empty text, and SysStringLen gives 0 for it. Taking the length from
// the BSTR also keeps null characters inside the text.
std::wstring TextOf(BSTR text) { return std::wstring(text ? text : L"", SysStringLen(text)); }

// Registry functions return their error code and do not report it through GetLastError, so it has
// to be passed in. Error 5, for example, becomes the HRESULT 0x80070005.
[[noreturn]] void RaiseRegistryError(LONG error, const wchar_t* source, const std::wstring& what) {
    HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(error));
    throw Failure(hr, source, what + L": " + SystemMessage(hr));
}

// One open registry key, shared by the key object and the collections made from it.
class OpenedKey {
public:
    // Takes over the handle, which the destructor closes. The path serves error messages and the
    // paths of sub keys; the key is not opened through it again.
    OpenedKey(HKEY handle, std::wstring path) noexcept : m_handle(handle), m_path(std::move(path)) {}
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    ~OpenedKey() { RegCloseKey(m_handle); }

    HKEY handle() const noexcept { return m_handle; }
    const std::wstring& path() const noexcept { return m_path; }

private:
    HKEY m_handle;
    std::wstring m_path;
};

struct Hive {
    const wchar_t* name;
    HKEY root;
};

const Hive kHives[] = {
    {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {L"HKEY_USERS", HKEY_USERS},
    {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

std::shared_ptr<OpenedKey> OpenAtPath(const std::wstring& path) {
    // "\HKEY_CURRENT_USER\SOFTWARE\...": one backslash, then the root key.
    if (path.size() < 2 || path[0] != L'\\' || path[1] == L'\\')
        Raise(E_INVALIDARG, (L"The path \"" + path + L"\" does not begin with one backslash and a root key").c_str());
    const size_t start = 1;
    // For "\HKEY_CURRENT_USER\SOFTWARE" the second backslash is at index 18, so the root name is
    // the 17 characters from index 1 and the sub key starts at 19. With no second backslash the
    // sub key is empty and the root key itself is meant.
    size_t split = path.find(L'\\', start);
    std::wstring hiveName = path.substr(start, split == std::wstring::npos ? std::wstring::npos : split - start);
    std::wstring subKey = split == std::wstring::npos ? std::wstring() : path.substr(split + 1);
    while (!subKey.empty() && subKey.back() == L'\\') subKey.pop_back();

    for (const Hive& hive : kHives) {
        // The comparison ignores case, so hkey_current_user is found as well.
        if (lstrcmpiW(hive.name, hiveName.c_str()) != 0) continue;
        HKEY handle = nullptr;
        // Write access is asked for first because the same handle later serves WriteDefault and
        // the creation of sub keys. After the read-only fallback the open succeeds, and it is a
        // later write that reports the denied access.
        LONG error = RegOpenKeyExW(hive.root, subKey.c_str(), 0, KEY_READ | KEY_WRITE, &handle);
        // A key the caller may not change is still readable.
        if (error == ERROR_ACCESS_DENIED) error = RegOpenKeyExW(hive.root, subKey.c_str(), 0, KEY_READ, &handle);
        if (error != ERROR_SUCCESS) RaiseRegistryError(error, L"RegistryAccess", L"Cannot open the key \"" + path + L"\"");
        return std::make_shared<OpenedKey>(handle, path);
    }
    Raise(E_INVALIDARG, (L"Unknown root key in the path \"" + path + L"\"").c_str());
}

// A value's data as stored: text for REG_SZ, a 32-bit integer for REG_DWORD; nothing when
// the value is missing.
std::optional<Variant> ReadValue(const OpenedKey& key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer this call only gives the type and the size in bytes. A null name stands for
    // the default value of the key.
    LONG error = RegQueryValueExW(key.handle(), name, nullptr, &type, nullptr, &size);
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (error != ERROR_SUCCESS) RaiseRegistryError(error, L"RegistryValues", L"Cannot read a value of \"" + key.path() + L"\"");
    // The extra two bytes keep the buffer from being empty when the value holds no data; a null
    // buffer would turn the second call into another size query.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    error = RegQueryValueExW(key.handle(), name, nullptr, &type, data.data(), &size);
    if (error != ERROR_SUCCESS) RaiseRegistryError(error, L"RegistryValues", L"Cannot read a value of \"" + key.path() + L"\"");

    switch (type) {
    case REG_SZ:
    // Text of this type is returned as stored, with variables such as %PATH% not expanded.
    case REG_EXPAND_SZ: {
        // The size is in bytes and usually includes the terminator: "ab" takes 6 bytes, which
        // gives 3 characters, and the loop below cuts the null to leave 2.
        std::wstring text(size / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return Variant(Bstr(text));
    }
    case REG_DWORD: {
        DWORD number = 0;
        std::memcpy(&number, data.data(), sizeof(number));
        // The automation integer is signed, so a stored 0xFFFFFFFF comes out as -1.
        return Variant(static_cast<long>(number));
    }
    default:
        // Other types, such as REG_BINARY or REG_MULTI_SZ, are a type mismatch and are not
        // converted.
        RaiseAutomationError(kErrTypeMismatch, L"RegistryValues");
    }
}

// Late-bound callers often send the method and property-get flags together, because the syntax x =
// values("a") can mean either. One of the two is enough; a plain property put gives false.
bool IsGet(WORD kind) noexcept { return (kind & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0; }

template <class Object>
Variant AsVariant(const ComPtr<Object>& object) {
    return Variant(static_cast<IDispatch*>(object.Get()));
}

// Holds a copy of the name and data taken when the value was looked up. Later changes in the
// registry do not show in it, and it does not keep the key open.
class RegistryValueStandIn final : public NamedDispatchObject<IDispatch> {
public:
    RegistryValueStandIn(std::wstring name, Variant data) : m_name(std::move(name)), m_data(std::move(data)) {}

protected:
    const std::vector<DispatchMember>& Members() const override {
        static const std::vector<DispatchMember> members = {{L"Value", kDispValueData}, {L"Name", kDispValueName}};
        return members;
    }
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override {
        if (!IsGet(kind)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (id == kDispValueData) {
            result = m_data;
            return S_OK;
        }
        if (id == kDispValueName) {
            result = Variant(Bstr(m_name));
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::wstring m_name;
    Variant m_data;
};

class RegistryValuesStandIn final : public NamedDispatchObject<RegistryValues> {
public:
    RegistryValuesStandIn(std::shared_ptr<OpenedKey> key, std::shared_ptr<FaultPlan> faults)
        : m_key(std::move(key)), m_faults(std::move(faults)) {}

    STDMETHODIMP Item(BSTR name, IDispatch** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        // Detach passes the reference on to the caller, who has to release it. If Find throws, the
        // caller's pointer keeps the null set above.
        return Guard([&] { *value = Find(TextOf(name)).Detach(); });
    }

protected:
    const std::vector<DispatchMember>& Members() const override {
        static const std::vector<DispatchMember> members = {{L"Item", kDispItem}};
        return members;
    }
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override {
        if (id != kDispItem || !IsGet(kind)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        result = AsVariant(Find(ToBstr(*ArgumentAt(&params, 0)).str()));
        return S_OK;
    }

private:
    ComPtr<IDispatch> Find(const std::wstring& name) {
        m_faults->Hit(kItem, name);
        std::optional<Variant> data = ReadValue(*m_key, name.c_str());
        if (!data) {
            // A missing named value is an error, unlike an unset default value, which
            // RegistryKeyStandIn reads as empty text.
            HRESULT hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            throw Failure(hr, L"RegistryValues", L"No value \"" + name + L"\" in \"" + m_key->path() + L"\"");
        }
        ComPtr<RegistryValueStandIn> value = MakeObject<RegistryValueStandIn>(name, std::move(*data));
        return ComPtr<IDispatch>(value.Get());
    }

    std::shared_ptr<OpenedKey> m_key;
    std::shared_ptr<FaultPlan> m_faults;
};

class RegistryKeyStandIn;

class RegistrySubKeysStandIn final : public NamedDispatchObject<RegistrySubKeys> {
public:
    RegistrySubKeysStandIn(std::shared_ptr<OpenedKey> key, std::shared_ptr<FaultPlan> faults)
        : m_key(std::move(key)), m_faults(std::move(faults)) {}

    STDMETHODIMP Add(BSTR name, RegistryKey** key) override;

protected:
    const std::vector<DispatchMember>& Members() const override {
        static const std::vector<DispatchMember> members = {{L"Add", kDispAdd}};
        return members;
    }
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override;

private:
    ComPtr<RegistryKey> Create(const std::wstring& name);

    std::shared_ptr<OpenedKey> m_key;
    std::shared_ptr<FaultPlan> m_faults;
};

class RegistryKeyStandIn final : public NamedDispatchObject<RegistryKey> {
public:
    RegistryKeyStandIn(std::shared_ptr<OpenedKey> key, std::shared_ptr<FaultPlan> faults)
        : m_key(std::move(key)), m_faults(std::move(faults)) {}

    STDMETHODIMP get_DefaultValue(BSTR* result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        return Guard([&] {
            Bstr text = ReadDefault();
            Deliver(text, result);
        });
    }
    STDMETHODIMP put_DefaultValue(BSTR value) override {
        return Guard([&] { WriteDefault(TextOf(value)); });
    }
    STDMETHODIMP get_Values(RegistryValues** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        return Guard([&] { *result = Values().Detach(); });
    }
    STDMETHODIMP get_SubKeys(RegistrySubKeys** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        return Guard([&] { *result = SubKeys().Detach(); });
    }

protected:
    const std::vector<DispatchMember>& Members() const override {
        static const std::vector<DispatchMember> members = {
            {L"DefaultValue", kDispDefaultValue}, {L"Values", kDispValues}, {L"SubKeys", kDispSubKeys}};
        return members;
    }
    HRESULT InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) override {
        // The put has to be handled before the IsGet test, which would turn it away. The new value
        // arrives as the single argument. Values and SubKeys have no such branch and can only be
        // read.
        if (id == kDispDefaultValue && (kind & DISPATCH_PROPERTYPUT)) {
            if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
            WriteDefault(ToBstr(*ArgumentAt(&params, 0)).str());
            return S_OK;
        }
        if (!IsGet(kind)) return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        switch (id) {
        case kDispDefaultValue: result = Variant(ReadDefault()); return S_OK;
        case kDispValues: result = AsVariant(Values()); return S_OK;
        case kDispSubKeys: result = AsVariant(SubKeys()); return S_OK;
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // An unset default value reads as empty text.
    Bstr ReadDefault() {
        m_faults->Hit(kGetDefault, m_key->path());
        std::optional<Variant> data = ReadValue(*m_key, nullptr);
        return data ? ToBstr(data->get()) : Bstr(L"");
    }
    void WriteDefault(const std::wstring& value) {
        m_faults->Hit(kSetDefault, m_key->path());
        // The byte count includes the terminator, so "ab" is written as 6 bytes. The value is
        // stored as REG_SZ whatever type it had before.
        LONG error = RegSetValueExW(m_key->handle(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        if (error != ERROR_SUCCESS)
            RaiseRegistryError(error, L"RegistryKey", L"Cannot set the default value of \"" + m_key->path() + L"\"");
    }
    ComPtr<RegistryValues> Values() {
        m_faults->Hit(kValues, m_key->path());
        // Each call makes a new collection. It holds the shared OpenedKey, so it goes on working
        // after the key object has been released.
        ComPtr<RegistryValuesStandIn> values = MakeObject<RegistryValuesStandIn>(m_key, m_faults);
        return ComPtr<RegistryValues>(values.Get());
    }
    ComPtr<RegistrySubKeys> SubKeys() {
        m_faults->Hit(kSubKeys, m_key->path());
        ComPtr<RegistrySubKeysStandIn> subKeys = MakeObject<RegistrySubKeysStandIn>(m_key, m_faults);
        return ComPtr<RegistrySubKeys>(subKeys.Get());
    }

    std::shared_ptr<OpenedKey> m_key;
    std::shared_ptr<FaultPlan> m_faults;
};

STDMETHODIMP RegistrySubKeysStandIn::Add(BSTR name, RegistryKey** key) {
    if (!key) return E_POINTER;
    *key = nullptr;
    return Guard([&] { *key = Create(TextOf(name)).Detach(); });
}

HRESULT RegistrySubKeysStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    // Add is a method, so a plain property get is refused here, while the members that use IsGet
    // take either flag.
    if (id != kDispAdd || !(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    result = AsVariant(Create(ToBstr(*ArgumentAt(&params, 0)).str()));
    return S_OK;
}

// Defined after RegistryKeyStandIn because MakeObject needs the complete class.
ComPtr<RegistryKey> RegistrySubKeysStandIn::Create(const std::wstring& name) {
    m_faults->Hit(kAdd, name);
    HKEY handle = nullptr;
    // An existing key is opened and not refused, so adding the same name twice succeeds, and the
    // caller is not told which of the two happened. A name with backslashes creates the missing
    // levels in between. The key is made in the real registry and outlasts the process.
    LONG error = RegCreateKeyExW(m_key->handle(), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_WRITE, nullptr, &handle, nullptr);
    std::wstring path = m_key->path() + L"\\" + name;
    if (error != ERROR_SUCCESS) RaiseRegistryError(error, L"RegistrySubKeys", L"Cannot create the key \"" + path + L"\"");
    auto opened = std::make_shared<OpenedKey>(handle, path);
    ComPtr<RegistryKeyStandIn> created = MakeObject<RegistryKeyStandIn>(opened, m_faults);
    return ComPtr<RegistryKey>(created.Get());
}

}  // namespace

// Plans faults just for setting a default value and adding a sub key; opening and reading get none
// from here. The caller chooses the error number, while the text stays the same.
void RefuseRegistryWrites(FaultPlan& faults, HRESULT number) {
    faults.Fail(kSetDefault, number, L"Access to the registry key is denied", L"RegistryKey");
    faults.Fail(kAdd, number, L"Access to the registry key is denied", L"RegistrySubKeys");
}

RegistryAccessStandIn::RegistryAccessStandIn() : RegistryAccessStandIn(std::make_shared<FaultPlan>()) {}

RegistryAccessStandIn::RegistryAccessStandIn(std::shared_ptr<FaultPlan> faults) : m_faults(std::move(faults)) {}

// The returned function holds the plan, so the objects it creates share it, and faults added to
// the plan later still reach them.
ObjectCreator RegistryAccessStandIn::Creator(std::shared_ptr<FaultPlan> faults) {
    return [faults](REFIID iid, void** object) {
        faults->Hit(kCreate);
        ComPtr<RegistryAccessStandIn> access = MakeObject<RegistryAccessStandIn>(faults);
        // The local reference ends with the return, so the object lives on through the one
        // QueryInterface adds. If the interface is refused, the object is destroyed and the caller
        // gets the error code.
        return access->QueryInterface(iid, object);
    };
}

STDMETHODIMP RegistryAccessStandIn::OpenKey(BSTR path, RegistryKey** key) {
    if (!key) return E_POINTER;
    *key = nullptr;
    return Guard([&] { *key = Open(TextOf(path)).Detach(); });
}

ComPtr<RegistryKey> RegistryAccessStandIn::Open(const std::wstring& path) {
    // When Hit returns true, null is handed back as the key without an error and the registry is
    // not touched. The other operations ignore what Hit returns.
    if (m_faults->Hit(kOpenKey, path)) return nullptr;
    ComPtr<RegistryKeyStandIn> key = MakeObject<RegistryKeyStandIn>(OpenAtPath(path), m_faults);
    return ComPtr<RegistryKey>(key.Get());
}

const std::vector<DispatchMember>& RegistryAccessStandIn::Members() const {
    static const std::vector<DispatchMember> members = {{L"OpenKey", kDispOpenKey}};
    return members;
}

HRESULT RegistryAccessStandIn::InvokeMember(DISPID id, WORD kind, const DISPPARAMS& params, Variant& result) {
    if (id != kDispOpenKey || !(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    result = AsVariant(Open(ToBstr(*ArgumentAt(&params, 0)).str()));
    return S_OK;
}

}  // namespace plov::platform
