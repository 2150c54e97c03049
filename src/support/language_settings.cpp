#include "language_settings.h"

#include "failure.h"
#include "late_binding.h"
#include "outside_objects.h"
#include "thread_state.h"

#include <objbase.h>

namespace plov {

namespace {

enum class PropertySource {
    Registry,     // a named value of the language's subkey
    Constant,     // always the default text, once the language's subkey is there
    DefaultOnly,  // the default, without looking at the cache or the key's values
};

struct LanguageProperty {
    long number;
    PropertySource source;
    const wchar_t* valueName;
    const wchar_t* defaultText;  // nullptr: the default is kDefaultLocaleId
};

constexpr long kDefaultLocaleId = 1033;  // U.S. English

constexpr LanguageProperty kLanguageProperties[] = {
    {0, PropertySource::Registry, L"MessageFileA", L"MSGFILEA.DLL"},
    {1, PropertySource::Registry, L"MessageFileB", L"MSGFILEB.DLL"},
    {2, PropertySource::Registry, L"MessageFileC", L"MSGFILEC.DLL"},
    {3, PropertySource::Registry, L"MessageFileD", L"MSGFILED.DLL"},
    {4, PropertySource::DefaultOnly, nullptr, L"DescriptorID"},
    {5, PropertySource::Registry, L"LocaleID", nullptr},
    {6, PropertySource::Constant, nullptr, L"PRESETA.DAT"},
    {7, PropertySource::Constant, nullptr, L"PRESETB.DAT"},
    {8, PropertySource::Constant, nullptr, L"PRESETC.DAT"},
    {9, PropertySource::Registry, L"MessageFileE", L"MSGFILEE.DLL"},
    {10, PropertySource::Registry, L"HelpDirectory", L"English"},
};
constexpr LanguageProperty kUnknownProperty = {-1, PropertySource::DefaultOnly, nullptr, L""};

const LanguageProperty& PropertyEntry(long number) noexcept {
    for (const LanguageProperty& entry : kLanguageProperties) {
        if (entry.number == number) return entry;
    }
    return kUnknownProperty;
}

// The cache's slot of each cached property, in the record's own fixed order, which is not
// the properties' numbering: a slot is looked up, never computed from a property number.
// Property 2 is read anew every time.
constexpr long kCachedProperties[LanguagePropertyCache::kSlots] = {4, 0, 1, 3, 5, 8, 7, 6, 9, 10};

int CacheSlot(long property) noexcept {
    for (int slot = 0; slot < LanguagePropertyCache::kSlots; ++slot) {
        if (kCachedProperties[slot] == property) return slot;
    }
    return -1;
}

// The language property each message DLL choice 0 to 4 reads. Choices number the message
// DLLs as callers ask for them, properties as the language settings store them (A, B, C, D
// and later E); the two numberings are both fixed by what is installed, so the one maps
// to the other by this table. Any other choice reads property 0, the main message DLL.
constexpr long kPropertyOfChoice[] = {0, 3, 2, 1, 9};

long PropertyOfChoice(long choice) noexcept {
    if (choice < 0 || choice >= static_cast<long>(ARRAYSIZE(kPropertyOfChoice))) return kPropertyOfChoice[0];
    return kPropertyOfChoice[choice];
}

// A language number as a key: upper-case hexadecimal of its 32-bit pattern, like "9".
std::wstring LanguageKeyOf(long language) {
    constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    unsigned long bits = static_cast<unsigned long>(language) & 0xFFFFFFFFul;
    std::wstring key;
    do {
        key.insert(key.begin(), kDigits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    return key;
}

IRegistryAccess* RegistryAccessObject() {
    ComPtr<IRegistryAccess>& access = CurrentThread().registryAccess;
    if (!access) access = CreateOutsideObject<IRegistryAccess>(CLSID_RegistryAccess);
    return access.Get();
}

// A missing key may fail or yield no object; both raise here.
ComPtr<RegistryKey> OpenKeyOrRaise(const std::wstring& path) {
    IRegistryAccess* access = RegistryAccessObject();
    Bstr text(path);
    ComPtr<RegistryKey> key;
    Check(access->OpenKey(text.get(), key.GetAddressOf()));
    if (!key) Raise(kErrObjectNotSet);
    return key;
}

std::wstring DefaultValueAt(const std::wstring& path) {
    ComPtr<RegistryKey> key = OpenKeyOrRaise(path);
    Bstr value;
    Check(key->get_DefaultValue(value.out()));
    return value.str();
}

void WriteDefaultValue(RegistryKey* key, const std::wstring& value) {
    Bstr text(value);
    Check(key->put_DefaultValue(text.get()));
}

// The data of a named value as stored: the value object's default member.
Variant RegistryValueData(RegistryKey* key, const wchar_t* name) {
    ComPtr<RegistryValues> values;
    Check(key->get_Values(values.GetAddressOf()));
    if (!values) Raise(kErrObjectNotSet);
    Bstr valueName(name);
    ComPtr<IDispatch> value;
    Check(values->Item(valueName.get(), value.GetAddressOf()));
    Variant data = InvokeMember(value.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET);
    // Only plain data goes into the cache: an object would be tied to this apartment.
    VARTYPE type = data.vt();
    if ((type & (VT_ARRAY | VT_BYREF)) != 0 || type == VT_DISPATCH || type == VT_UNKNOWN) Raise(DISP_E_TYPEMISMATCH);
    return data;
}

std::wstring AsText(const Variant& value) { return ToBstr(value.get()).str(); }

}  // namespace

ComPtr<RegistryKey> OpenRegistryKey(const std::wstring& path) noexcept {
    try {
        return OpenKeyOrRaise(path);
    } catch (...) {
        return nullptr;
    }
}

std::wstring GetUserLangKey() {
    try {
        return DefaultValueAt(kUserLanguagePath);
    } catch (...) {
        return std::wstring();
    }
}

std::wstring GetSystemLangKey() {
    try {
        return DefaultValueAt(kMachineLanguagesPath);
    } catch (...) {
        return std::wstring();
    }
}

void SetSystemLangKey(const std::wstring& key) noexcept {
    try {
        // The machine's key is only ever updated, never created.
        ComPtr<RegistryKey> languages = OpenRegistryKey(kMachineLanguagesPath);
        if (languages) WriteDefaultValue(languages.Get(), key);
    } catch (...) {
    }
}

void SetUserLangKey(const std::wstring& key) noexcept {
    try {
        ComPtr<RegistryKey> language = OpenRegistryKey(kUserLanguagePath);
        if (!language) {
            // Only the "Language" subkey is made; a missing maker key stays missing.
            ComPtr<RegistryKey> maker = OpenKeyOrRaise(kUserMakerPath);
            ComPtr<RegistrySubKeys> subKeys;
            Check(maker->get_SubKeys(subKeys.GetAddressOf()));
            if (!subKeys) Raise(kErrObjectNotSet);
            Bstr name(kUserLanguageSubKey);
            ComPtr<RegistryKey> added;
            Check(subKeys->Add(name.get(), added.GetAddressOf()));
            language = OpenKeyOrRaise(kUserLanguagePath);
        }
        WriteDefaultValue(language.Get(), key);
    } catch (...) {
    }
}

std::wstring GetLangKey() {
    try {
        std::wstring user = GetUserLangKey();
        if (!user.empty()) {
            SetSystemLangKey(user);
            return user;
        }
        std::wstring system = GetSystemLangKey();
        if (!system.empty()) {
            SetUserLangKey(system);
            return system;
        }
    } catch (...) {
    }
    return kDefaultLanguageKey;
}

Variant GetLanguagePropertyDefault(long property) {
    const LanguageProperty& entry = PropertyEntry(property);
    return entry.defaultText ? Variant(entry.defaultText) : Variant(kDefaultLocaleId);
}

bool GetCachedLanguageProperty(long property, Variant& value) {
    try {
        int slot = CacheSlot(property);
        if (slot < 0) {
            value = Variant(L"");
            return false;
        }
        LanguagePropertyCache& cache = CurrentThread().languageCache;
        value = cache.values[slot];
        return cache.loaded[slot] != VARIANT_FALSE;
    } catch (...) {
        return false;
    }
}

void SetCachedLanguageProperty(long property, const Variant& value) noexcept {
    try {
        int slot = CacheSlot(property);
        if (slot < 0) return;
        LanguagePropertyCache& cache = CurrentThread().languageCache;
        cache.values[slot] = value;
        cache.loaded[slot] = VARIANT_TRUE;
    } catch (...) {
    }
}

Variant GetLanguagePropertyFunc(long property, long language) {
    try {
        const bool current = language == kCurrentLanguage;
        std::wstring key;
        if (current) {
            Variant cached;
            if (GetCachedLanguageProperty(property, cached)) return cached;
            key = GetLangKey();
        } else {
            key = LanguageKeyOf(language);
        }
        // The language's subkey must exist, whichever property is asked for.
        ComPtr<RegistryKey> languageKey = OpenKeyOrRaise(std::wstring(kMachineLanguagesPath) + L"\\" + key);

        const LanguageProperty& entry = PropertyEntry(property);
        Variant value;
        switch (entry.source) {
        case PropertySource::Registry: value = RegistryValueData(languageKey.Get(), entry.valueName); break;
        case PropertySource::Constant: value = Variant(entry.defaultText); break;
        case PropertySource::DefaultOnly: return GetLanguagePropertyDefault(property);
        }
        if (current) SetCachedLanguageProperty(property, value);
        return value;
    } catch (...) {
        return GetLanguagePropertyDefault(property);
    }
}

std::wstring GetMessageDLLFunc(long choice) {
    long property = PropertyOfChoice(choice);
    try {
        return AsText(GetLanguagePropertyFunc(property, kCurrentLanguage));
    } catch (...) {
        try {
            return AsText(GetLanguagePropertyDefault(property));
        } catch (...) {
            return std::wstring();
        }
    }
}

}  // namespace plov
