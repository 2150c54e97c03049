// The language settings against the real registry of the test prefix, arranged per case
// with the Win32 API. Every case runs in an apartment thread of its own, so that it starts
// with an empty language cache and no registry access object.
#include "apartment_thread.h"
#include "language_settings.h"
#include "registry_standin.h"
#include "test_registry.h"
#include "thread_state.h"

#include <gmock/gmock.h>

#include <climits>
#include <optional>

namespace plov::testing {
namespace {

using platform::FaultPlan;
using platform::RegistryAccessStandIn;

constexpr const wchar_t* kOpenKey = L"RegistryAccess.OpenKey";

// A variant as "type:value", so that a mismatch shows both.
std::string Show(const Variant& value) {
    switch (value.vt()) {
    case VT_EMPTY: return "empty";
    // The length comes from the string itself and not from a terminator, so embedded null
    // characters would show up in a mismatch.
    case VT_BSTR: return "text:" + Narrow(std::wstring(V_BSTR(&value.get()), SysStringLen(V_BSTR(&value.get()))));
    case VT_I4: return "long:" + std::to_string(V_I4(&value.get()));
    default: return "vt" + std::to_string(value.vt());
    }
}
// Builds an expected value in the notation of Show. The prefix keeps the text "42" apart from the
// number 42.
std::string Text(const wchar_t* text) { return "text:" + Narrow(text); }
std::string Long(long number) { return "long:" + std::to_string(number); }

// The component takes one path with the root key in it, while the Win32 helpers of the tests take
// the root and the relative path separately.
std::wstring MachinePath(const std::wstring& relative) { return L"\\HKEY_LOCAL_MACHINE\\" + relative; }

class LanguageSettingsTest : public ::testing::Test {
protected:
    // Cleared beforehand as well, since an interrupted run may have left keys behind.
    void SetUp() override { ClearRegistry(); }
    void TearDown() override { ClearRegistry(); }

    // Removes the maker key in both roots with everything below it. The table tests also call it
    // between their cases, so that one case does not inherit keys from another.
    static void ClearRegistry() {
        DeleteTree(HKEY_CURRENT_USER, kMakerKey);
        DeleteTree(HKEY_LOCAL_MACHINE, kMakerKey);
    }

    // Runs body in a new apartment where the registry access class is available.
    template <class Body>
    void InApartment(Body&& body) {
        RunInNewApartment([&] {
            // Declared inside the thread's function so that the class is registered and withdrawn
            // in the same apartment, around the body.
            platform::ScopedClassObject registry(CLSID_RegistryAccess, RegistryAccessStandIn::Creator(faults));
            body();
        });
    }

    // Shared by every apartment of a test. The calls keep adding up from one apartment to the next
    // until Clear is called, which some tests rely on and others have to prevent.
    std::shared_ptr<FaultPlan> faults = std::make_shared<FaultPlan>();
};

TEST_F(LanguageSettingsTest, WithoutAnyEntriesTheDefaultLanguageIsUsedAndNothingIsWrittenOrCached) {
    // An empty registry and an absent component must look the same to the caller.
    for (bool componentPresent : {true, false}) {
        SCOPED_TRACE(componentPresent ? "registry component present" : "no registry component");
        RunInNewApartment([&] {
            std::optional<platform::ScopedClassObject> registry;
            // Without this registration the access object cannot be created, and each function has
            // to fall back.
            if (componentPresent) registry.emplace(CLSID_RegistryAccess, RegistryAccessStandIn::Creator(faults));

            EXPECT_EQ(GetLangKey(), L"9");
            EXPECT_EQ(GetUserLangKey(), L"");
            EXPECT_EQ(GetSystemLangKey(), L"");
            // Asked twice on purpose: a default from the first call must not change what the
            // second one does, and the check below shows that it was not cached.
            EXPECT_EQ(GetMessageDLLFunc(0), L"MSGFILEA.DLL");
            EXPECT_EQ(GetMessageDLLFunc(0), L"MSGFILEA.DLL");
            Variant cached;
            EXPECT_FALSE(GetCachedLanguageProperty(0, cached));
            EXPECT_EQ(OpenRegistryKey(MachinePath(kLanguagesKey)), nullptr);
        });
        // Checked after the apartment has ended. Looking up a language must not create keys as a
        // side effect.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kMakerKey));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMakerKey));
    }
}

TEST_F(LanguageSettingsTest, AKeyFoundInOnePlaceIsCopiedToTheOther) {
    // The first fields describe the registry before the call and the last ones after it. The
    // user's maker key and language key are separate flags, because the copy to the user side
    // depends on the maker key being there.
    struct Case {
        const char* name;
        bool userMakerKey;
        bool userLanguageKey;
        const wchar_t* userDefault;  // nullptr: no default value
        bool machineLanguagesKey;
        const wchar_t* machineDefault;
        bool refuseWrites;
        const wchar_t* expectedKey;
        std::optional<std::wstring> userAfter;  // nothing: key or value missing
        std::optional<std::wstring> machineAfter;
        bool userMakerAfter;
    };
    // The user's key wins over the machine's: with 7 for the user and 5 for the machine the answer
    // is 7, and the machine is changed to 7. A copy needs a place that already exists: the
    // Languages key on the machine side, the maker key on the user side. A refused write leaves
    // the other side as it was but does not alter the answer. The fallback 9 is not written
    // anywhere.
    const Case cases[] = {
        {"user key overwrites the machine's", true, true, L"7", true, L"5", false, L"7", L"7", L"7", true},
        {"user key, no machine key: none is made", true, true, L"7", false, nullptr, false, L"7", L"7", std::nullopt, true},
        {"user key, machine key refuses the write", true, true, L"7", true, L"5", true, L"7", L"7", L"5", true},
        {"machine key becomes the user's in a new subkey", true, false, nullptr, true, L"7", false, L"7", L"7", L"7", true},
        {"machine key fills a user subkey without value", true, true, nullptr, true, L"7", false, L"7", L"7", L"7", true},
        {"machine key, no user maker key: none is made", false, false, nullptr, true, L"7", false, L"7", std::nullopt,
         L"7", false},
        {"machine key, user side refuses the write", true, false, nullptr, true, L"7", true, L"7", std::nullopt, L"7", true},
        {"keys without values give 9", true, true, nullptr, true, nullptr, false, L"9", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRegistry();
        // Must come before the refusal is planned below, and removes the one planned by the case
        // before.
        faults->Clear();
        // Keys are made before their values, so that a case can have a key whose default value is
        // missing, which differs from having no key.
        if (c.userMakerKey) CreateKey(HKEY_CURRENT_USER, kMakerKey);
        if (c.userLanguageKey) CreateKey(HKEY_CURRENT_USER, kUserLanguageKey);
        if (c.userDefault) SetText(HKEY_CURRENT_USER, kUserLanguageKey, nullptr, c.userDefault);
        if (c.machineLanguagesKey) CreateKey(HKEY_LOCAL_MACHINE, kLanguagesKey);
        if (c.machineDefault) SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, c.machineDefault);
        if (c.refuseWrites) platform::RefuseRegistryWrites(*faults);

        // A new apartment per case, so no access object or cached entry from the previous one
        // takes part.
        InApartment([&] { EXPECT_EQ(GetLangKey(), c.expectedKey); });

        EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUserLanguageKey), c.userAfter);
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kLanguagesKey), c.machineAfter);
        EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kMakerKey), c.userMakerAfter);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kLanguagesKey), c.machineLanguagesKey);
        // ReadText gives nothing both for a missing key and for a key without a value. This check
        // tells them apart: where no key was there and none was filled, no empty one may be left
        // behind.
        if (!c.userLanguageKey && !c.userAfter) {
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserLanguageKey));
        }
    }
}

// Each property as stored, and what a language subkey with all its values, one without
// any value, and a missing subkey give.
TEST_F(LanguageSettingsTest, ThePropertyTable) {
    // One row per property, with the answer and the cache state for each scenario. The number is
    // kept apart from the text because property 5 has to come back as a long.
    struct Case {
        long property;
        const wchar_t* valueName;   // nullptr: nothing stored for it
        const wchar_t* storedText;  // property 5 is stored as the number 1031
        std::string withValues;
        bool cachedWithValues;
        std::string withoutValues;
        bool cachedWithoutValues;
        std::string byDefault;  // also what a missing subkey gives, never cached
    };
    // Three rows stand out. Property 2 is read from the registry but not cached. Property 4 gives
    // its own name even when a value is stored. Properties 6 to 8 have fixed texts and need no
    // value, yet they are cached just when the language subkey could be opened. Numbers outside 0
    // to 10 give an empty text.
    const Case cases[] = {
        {0, L"MessageFileA", L"A7.DLL", Text(L"A7.DLL"), true, Text(L"MSGFILEA.DLL"), false, Text(L"MSGFILEA.DLL")},
        {1, L"MessageFileB", L"B7.DLL", Text(L"B7.DLL"), true, Text(L"MSGFILEB.DLL"), false, Text(L"MSGFILEB.DLL")},
        {2, L"MessageFileC", L"C7.DLL", Text(L"C7.DLL"), false, Text(L"MSGFILEC.DLL"), false, Text(L"MSGFILEC.DLL")},
        {3, L"MessageFileD", L"D7.DLL", Text(L"D7.DLL"), true, Text(L"MSGFILED.DLL"), false, Text(L"MSGFILED.DLL")},
        {4, L"DescriptorID", L"stored", Text(L"DescriptorID"), false, Text(L"DescriptorID"), false, Text(L"DescriptorID")},
        {5, L"LocaleID", nullptr, Long(1031), true, Long(1033), false, Long(1033)},
        {6, nullptr, nullptr, Text(L"PRESETA.DAT"), true, Text(L"PRESETA.DAT"), true, Text(L"PRESETA.DAT")},
        {7, nullptr, nullptr, Text(L"PRESETB.DAT"), true, Text(L"PRESETB.DAT"), true, Text(L"PRESETB.DAT")},
        {8, nullptr, nullptr, Text(L"PRESETC.DAT"), true, Text(L"PRESETC.DAT"), true, Text(L"PRESETC.DAT")},
        {9, L"MessageFileE", L"E7.DLL", Text(L"E7.DLL"), true, Text(L"MSGFILEE.DLL"), false, Text(L"MSGFILEE.DLL")},
        {10, L"HelpDirectory", L"German", Text(L"German"), true, Text(L"English"), false, Text(L"English")},
        {11, nullptr, nullptr, Text(L""), false, Text(L""), false, Text(L"")},
        {-2, nullptr, nullptr, Text(L""), false, Text(L""), false, Text(L"")},
    };
    enum Scenario { WithValues, WithoutValues, WithoutSubkey };
    for (Scenario scenario : {WithValues, WithoutValues, WithoutSubkey}) {
        SCOPED_TRACE(scenario == WithValues ? "with values" : scenario == WithoutValues ? "without values" : "no subkey");
        ClearRegistry();
        // Sets the current language to 7 through the machine key, with no user key present, so the
        // lookup has one possible result.
        SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"7");
        if (scenario != WithoutSubkey) CreateKey(HKEY_LOCAL_MACHINE, LanguageKey(L"7"));
        if (scenario == WithValues) {
            for (const Case& c : cases) {
                // Rows without a stored text are skipped. Property 5 is among them and gets its
                // number after the loop.
                if (c.storedText) SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), c.valueName, c.storedText);
            }
            SetNumber(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"LocaleID", 1031);
        }
        InApartment([&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.property);
                const std::string& expected = scenario == WithValues      ? c.withValues
                                              : scenario == WithoutValues ? c.withoutValues
                                                                          : c.byDefault;
                // A missing subkey leaves nothing in the cache, not even the fixed texts, so a
                // subkey added later would still be found.
                bool expectCached = scenario == WithValues      ? c.cachedWithValues
                                    : scenario == WithoutValues ? c.cachedWithoutValues
                                                                : false;
                // This call has to come before the cache is inspected, because it is what fills
                // the entry.
                EXPECT_EQ(Show(GetLanguagePropertyFunc(c.property, kCurrentLanguage)), expected);
                Variant cached;
                EXPECT_EQ(GetCachedLanguageProperty(c.property, cached), expectCached);
                if (expectCached) {
                    EXPECT_EQ(Show(cached), expected);
                }
                // The default does not depend on the registry, so it is the same in all three
                // scenarios, even when a stored value is already cached.
                EXPECT_EQ(Show(GetLanguagePropertyDefault(c.property)), c.byDefault);
            }
        });
    }
}

TEST_F(LanguageSettingsTest, TheChoiceTable) {
    struct Case {
        long choice;
        const wchar_t* withValues;
        const wchar_t* byDefault;
    };
    // Choices are not property numbers: 1 leads to property 3 and 3 to property 1, while 4 leads
    // to property 9. Numbers outside 0 to 4 are treated as 0, down to the smallest long.
    const Case cases[] = {
        {0, L"A7.DLL", L"MSGFILEA.DLL"}, {1, L"D7.DLL", L"MSGFILED.DLL"}, {2, L"C7.DLL", L"MSGFILEC.DLL"},
        {3, L"B7.DLL", L"MSGFILEB.DLL"}, {4, L"E7.DLL", L"MSGFILEE.DLL"}, {5, L"A7.DLL", L"MSGFILEA.DLL"},
        {-1, L"A7.DLL", L"MSGFILEA.DLL"}, {LONG_MIN, L"A7.DLL", L"MSGFILEA.DLL"},
    };
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"7");
    // The language subkey does not exist yet, so each choice shows its default.
    InApartment([&] {
        for (const Case& c : cases) EXPECT_EQ(GetMessageDLLFunc(c.choice), c.byDefault) << c.choice;
    });
    const wchar_t* names[][2] = {{L"MessageFileA", L"A7.DLL"}, {L"MessageFileB", L"B7.DLL"}, {L"MessageFileC", L"C7.DLL"},
                                 {L"MessageFileD", L"D7.DLL"}, {L"MessageFileE", L"E7.DLL"}};
    for (auto& [name, file] : names) SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), name, file);
    // Needs a new apartment, because the values were stored after the first one had run.
    InApartment([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(GetMessageDLLFunc(c.choice), c.withValues) << c.choice;
            // The second answer comes from the cache for four of the files and from the registry
            // for the file of property 2. The caller must not notice a difference.
            EXPECT_EQ(GetMessageDLLFunc(c.choice), c.withValues) << c.choice;
        }
    });
}

TEST_F(LanguageSettingsTest, RegistryDataPassesThroughAsStored) {
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"7");
    // A number where a text is expected. The property keeps the stored type and returns the long
    // 42, and the message file function turns it into the text "42".
    SetNumber(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileA", 42);
    SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"LocaleID", L"1031");
    InApartment([&] {
        EXPECT_EQ(Show(GetLanguagePropertyFunc(0)), Long(42));
        EXPECT_EQ(GetMessageDLLFunc(0), L"42");
        // The reverse case: the locale is stored as text and stays text, so a caller cannot rely
        // on getting a long.
        EXPECT_EQ(Show(GetLanguagePropertyFunc(5)), Text(L"1031"));
    });
}

TEST_F(LanguageSettingsTest, ACachedPropertyIsNotReadAgainNorIsTheLanguageKeyLookedUp) {
    // With the maker key present and no language key below it, the first request also copies 7 to
    // the user side.
    CreateKey(HKEY_CURRENT_USER, kMakerKey);
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"7");
    SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileA", L"A7.DLL");
    InApartment([&] {
        EXPECT_EQ(GetMessageDLLFunc(0), L"A7.DLL");
        // Taken after the first request, which has to open keys. From here on the count must stand
        // still.
        size_t opened = faults->Calls(kOpenKey);

        // A later language key would be copied to the machine if the key were looked up.
        SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileA", L"A8.DLL");
        SetText(HKEY_CURRENT_USER, kUserLanguageKey, nullptr, L"3");
        // The stored file is A8.DLL by now, so the old name proves that the answer came from the
        // cache.
        EXPECT_EQ(GetMessageDLLFunc(0), L"A7.DLL");
        EXPECT_EQ(Show(GetLanguagePropertyFunc(0)), Text(L"A7.DLL"));
        EXPECT_EQ(faults->Calls(kOpenKey), opened);
        // The user key says 3 at this point. Had the language been looked up, 3 would have been
        // copied over the 7.
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kLanguagesKey), L"7");
    });
    // Another thread has a cache of its own and sees the registry as it is now.
    SetText(HKEY_CURRENT_USER, kUserLanguageKey, nullptr, L"7");
    // The user key was put back to 7 first. With 3 the new thread would find no subkey for the
    // language and give the default instead of the changed file.
    InApartment([&] { EXPECT_EQ(GetMessageDLLFunc(0), L"A8.DLL"); });
}

TEST_F(LanguageSettingsTest, PropertyTwoIsReadOnEveryRequest) {
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"7");
    SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileC", L"C7.DLL");
    InApartment([&] {
        EXPECT_EQ(GetMessageDLLFunc(2), L"C7.DLL");
        SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileC", L"C8.DLL");
        // A cached entry would still give C7.DLL here.
        EXPECT_EQ(GetMessageDLLFunc(2), L"C8.DLL");
        DeleteValue(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileC");
        EXPECT_EQ(GetMessageDLLFunc(2), L"MSGFILEC.DLL");
        // One read per request, three in all. The last one counts too, although the value had been
        // deleted by then.
        EXPECT_EQ(faults->Calls(L"RegistryValues.Item"), 3u);
    });
}

TEST_F(LanguageSettingsTest, AMissingValueGivesTheDefaultAndIsReadAnewWithTheKeysCopiedAgain) {
    // The two sides disagree on purpose. The copy from user to machine then leaves a visible trace
    // whenever the language is looked up.
    SetText(HKEY_CURRENT_USER, kUserLanguageKey, nullptr, L"7");
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"5");
    CreateKey(HKEY_LOCAL_MACHINE, LanguageKey(L"7"));
    InApartment([&] {
        EXPECT_EQ(GetMessageDLLFunc(0), L"MSGFILEA.DLL");
        Variant cached;
        EXPECT_FALSE(GetCachedLanguageProperty(0, cached));
        // The lookup has replaced the 5 with the user's 7.
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kLanguagesKey), L"7");

        // Puts the disagreement back, so that a second copy can be seen.
        SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"5");
        SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileA", L"LATE.DLL");
        // A cached default would hide a value that is added later, which is why a default is not
        // kept.
        EXPECT_EQ(GetMessageDLLFunc(0), L"LATE.DLL");
        // The uncached request went through the whole lookup again, the copying of the keys
        // included.
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kLanguagesKey), L"7");
        // Now that a real value was read it is kept, and later requests stop looking up the
        // language.
        EXPECT_TRUE(GetCachedLanguageProperty(0, cached));
    });
}

TEST_F(LanguageSettingsTest, AnExplicitLanguageIsItsHexadecimalKeyAndBypassesTheCache) {
    struct Case {
        long language;
        const wchar_t* key;
    };
    // The key is the number in upper-case hexadecimal without leading zeros. Negative numbers
    // appear as their 32-bit pattern, so -2 is FFFFFFFE and the smallest long is 80000000.
    const Case cases[] = {{9, L"9"},   {10, L"A"},          {26, L"1A"},         {0, L"0"},
                          {-2, L"FFFFFFFE"}, {LONG_MAX, L"7FFFFFFF"}, {LONG_MIN, L"80000000"}};
    // Neither key names a language the table asks for by mistake of lookup: the differing values
    // serve to show at the end whether the current language was consulted.
    SetText(HKEY_CURRENT_USER, kUserLanguageKey, nullptr, L"7");
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"5");
    for (const Case& c : cases) {
        SetText(HKEY_LOCAL_MACHINE, LanguageKey(c.key), L"MessageFileA", std::wstring(L"L") + c.key + L".DLL");
    }
    InApartment([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.language);
            // All requests are for property 0 and differ in the language alone. If one answer were
            // cached, the next request would get the file of the wrong language.
            EXPECT_EQ(Show(GetLanguagePropertyFunc(0, c.language)), Text((std::wstring(L"L") + c.key + L".DLL").c_str()));
            Variant cached;
            EXPECT_FALSE(GetCachedLanguageProperty(0, cached));
        }
        // A language without a subkey gives the default.
        EXPECT_EQ(Show(GetLanguagePropertyFunc(0, 0x2A)), Text(L"MSGFILEA.DLL"));
    });
    // The current language was never looked up: nothing was copied.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kLanguagesKey), L"5");
}

TEST_F(LanguageSettingsTest, AComponentThatFailsOrGivesNothingForAKeyIsHandledAlike) {
    // The user side can receive the language, so the lookup works normally and the fault below is
    // the sole disturbance.
    CreateKey(HKEY_CURRENT_USER, kMakerKey);
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"7");
    SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileA", L"A7.DLL");
    const std::wstring subkey = MachinePath(LanguageKey(L"7"));
    for (bool givesNothing : {false, true}) {
        SCOPED_TRACE(givesNothing ? "gives nothing" : "fails");
        // The rule of the first round has to go, or the second would still see a failing call.
        faults->Clear();
        if (givesNothing) {
            // Here the call reports success but hands back no key object, so checking the result
            // code alone would not be enough.
            faults->GiveNothing(kOpenKey).On(subkey);
        } else {
            // Limited to the subkey of language 7. The keys that hold the language itself still
            // open, which is why the last check in the body gets 7 and not 9.
            faults->Fail(kOpenKey).On(subkey);
        }
        InApartment([&] {
            EXPECT_EQ(OpenRegistryKey(subkey), nullptr);
            EXPECT_EQ(GetMessageDLLFunc(0), L"MSGFILEA.DLL");
            // A fixed text needs nothing from the subkey and is returned all the same, but it is
            // not cached while the subkey cannot be opened.
            EXPECT_EQ(Show(GetLanguagePropertyFunc(6)), Text(L"PRESETA.DAT"));
            Variant cached;
            EXPECT_FALSE(GetCachedLanguageProperty(0, cached));
            EXPECT_FALSE(GetCachedLanguageProperty(6, cached));
            EXPECT_EQ(GetLangKey(), L"7");
        });
    }
}

TEST_F(LanguageSettingsTest, FailuresOfTheComponentGiveTheFallbacks) {
    SetText(HKEY_CURRENT_USER, kUserLanguageKey, nullptr, L"7");
    SetText(HKEY_LOCAL_MACHINE, kLanguagesKey, nullptr, L"5");
    SetText(HKEY_LOCAL_MACHINE, LanguageKey(L"7"), L"MessageFileA", L"A7.DLL");
    struct Case {
        const wchar_t* member;
        const wchar_t* expectedKey;
        const wchar_t* expectedFile;
    };
    // The step that fails decides how much is lost. If the default value cannot be read there is
    // no language, so the key falls back to 9. If the values fail, the language 7 is still known
    // and just the file falls back. Both ways end at the default file.
    const Case cases[] = {
        {L"RegistryKey.GetDefaultValue", L"9", L"MSGFILEA.DLL"},
        {L"RegistryKey.Values", L"7", L"MSGFILEA.DLL"},
        {L"RegistryValues.Item", L"7", L"MSGFILEA.DLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.member));
        // Each case plans a single fault, so the one before it must be removed.
        faults->Clear();
        faults->Fail(c.member, E_FAIL);
        InApartment([&] {
            EXPECT_EQ(GetLangKey(), c.expectedKey);
            EXPECT_EQ(GetMessageDLLFunc(0), c.expectedFile);
        });
    }
}

TEST_F(LanguageSettingsTest, TheRegistryAccessObjectIsMadeOncePerThreadAndAgainAfterAFailedCreation) {
    constexpr const wchar_t* kCreate = L"RegistryAccess.Create";
    SetText(HKEY_CURRENT_USER, kUserLanguageKey, nullptr, L"7");
    // Limited to the first creation, so that the second attempt can succeed.
    faults->Fail(kCreate).AtCall(1);
    InApartment([&] {
        EXPECT_EQ(GetUserLangKey(), L"");
        // A failed creation must leave the pointer null. That is what makes the next request try
        // again instead of giving up for the life of the thread.
        EXPECT_EQ(CurrentThread().registryAccess, nullptr);
        EXPECT_EQ(GetUserLangKey(), L"7");
        // These requests take different routes through the registry, and all of them have to use
        // the object that is already there.
        GetLangKey();
        GetMessageDLLFunc(1);
        GetLanguagePropertyFunc(5, 7);
        // One failed creation and one successful one.
        EXPECT_EQ(faults->Calls(kCreate), 2u);
        EXPECT_NE(CurrentThread().registryAccess, nullptr);
    });
    InApartment([&] { EXPECT_EQ(GetLangKey(), L"7"); });
    // The plan was not cleared in between, so the two earlier creations count as well. The new
    // thread adds one of its own.
    EXPECT_EQ(faults->Calls(kCreate), 3u);
}

TEST_F(LanguageSettingsTest, TheCacheHoldsEntriesForAllPropertiesButTwo) {
    InApartment([&] {
        // Property 2 and numbers outside 0 to 10 have no slot.
        for (long property : {2L, 11L, -1L, -2L, 100L}) {
            SCOPED_TRACE(property);
            // Storing to such a number has no effect and must not touch another entry, which
            // matters for negative numbers and for 100.
            SetCachedLanguageProperty(property, Variant(L"stored"));
            // Starts with a number so that the check below can see it being overwritten: without a
            // slot the answer is an empty text.
            Variant value(123L);
            EXPECT_FALSE(GetCachedLanguageProperty(property, value));
            EXPECT_EQ(Show(value), Text(L""));
        }
        for (long property : {0L, 1L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, 10L}) {
            SCOPED_TRACE(property);
            // A slot that has not been filled behaves differently: the variant is left empty, with
            // no type at all.
            Variant value;
            EXPECT_FALSE(GetCachedLanguageProperty(property, value));
            EXPECT_EQ(Show(value), "empty");
            // The values differ per property, so entries that share a slot would be noticed.
            // Property 0 stores the number 0, which must count as an entry and not as an empty
            // slot. Property 4 can be stored here as well, although a normal request does not
            // cache it.
            SetCachedLanguageProperty(property, Variant(property * 100));
            EXPECT_TRUE(GetCachedLanguageProperty(property, value));
            EXPECT_EQ(Show(value), Long(property * 100));
            // A cached entry answers without any registry access.
            EXPECT_EQ(Show(GetLanguagePropertyFunc(property)), Long(property * 100));
        }
        // Covers the whole body, so neither storing nor reading an entry has opened a key.
        EXPECT_EQ(faults->Calls(kOpenKey), 0u);
    });
}

}  // namespace
}  // namespace plov::testing
