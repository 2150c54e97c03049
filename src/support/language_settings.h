// The language settings in the registry and the message DLL they choose. The user's and
// the machine's language key name a subkey of the machine's "Languages" key, whose named
// values give the numbered language properties. Nothing here raises or writes a trace
// line: every operation falls back to a built-in value, so an installation without any
// of the entries runs in the default language "9".
#pragma once

#include "com_types.h"

#include "registry_access.h"

#include <string>

namespace plov {

constexpr const wchar_t* kUserLanguagePath = L"\\HKEY_CURRENT_USER\\SOFTWARE\\Brantel\\Language";
constexpr const wchar_t* kUserMakerPath = L"\\HKEY_CURRENT_USER\\SOFTWARE\\Brantel";
constexpr const wchar_t* kUserLanguageSubKey = L"Language";
constexpr const wchar_t* kMachineLanguagesPath = L"\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Brantel\\Languages";
constexpr const wchar_t* kDefaultLanguageKey = L"9";

// The language argument that means the thread's current language (and its cache).
constexpr long kCurrentLanguage = -1;

// The current language key: the user's, else the machine's, else "9". A key found in one
// place is copied to the other.
std::wstring GetLangKey();
// The default value of the user's or the machine's language key; empty when missing.
std::wstring GetUserLangKey();
std::wstring GetSystemLangKey();
// Writes the user's language key, creating its "Language" subkey under an existing maker
// key; failures leave the registry as it was.
void SetUserLangKey(const std::wstring& key) noexcept;
// Writes the machine's language key if that key exists; it is never created.
void SetSystemLangKey(const std::wstring& key) noexcept;

// The value of a language property (0 to 10) in the current language (kCurrentLanguage,
// cached per thread except property 2) or in the language of that number. A registry
// property gives the value's data as stored (text, or a 32-bit integer); anything missing
// gives the property's default, uncached.
Variant GetLanguagePropertyFunc(long property, long language = kCurrentLanguage);
// The property's built-in default: text, except the locale number of property 5.
Variant GetLanguagePropertyDefault(long property);
// The thread's cache entry of a property: its loaded flag, with the value copied out.
// Property 2 and numbers outside 0 to 10 have no entry: false and empty text.
bool GetCachedLanguageProperty(long property, Variant& value);
// Stores a value in the property's entry and marks it loaded; no-op without an entry.
void SetCachedLanguageProperty(long property, const Variant& value) noexcept;

// The file name of message DLL choice 0 to 4 (any other number: choice 0) in the current
// language.
std::wstring GetMessageDLLFunc(long choice);

// The key at a full path ("\HKEY_LOCAL_MACHINE\..."), through the thread's registry access
// object (made on first use); nothing when the key is missing or anything fails.
ComPtr<RegistryKey> OpenRegistryKey(const std::wstring& path) noexcept;

}  // namespace plov
