/*
 * Holds the values that registering the server should produce, and the helpers for checking them.
 * Both tables draw on the library ids declared at the top, so a served class and its library row
 * carry the same id. The paths of the server and the tool come from environment variables; the
 * tool is run from its path, and registry values are read back as text for comparison.
 */
#include "standin_server.h"

namespace plov::testing {

namespace {

constexpr const wchar_t* kVetroTest = L"{9E7AC44D-E3A2-4489-ABEE-31344EA9FBAC}";
constexpr const wchar_t* kBrantelServices = L"{6B1F3C20-5D7E-4A2B-9C41-0E8F2A7D3B91}";
constexpr const wchar_t* kRegistryAccessLib = L"{4F0C2D61-8A3B-4E57-B1D9-7C6E5A2F8B14}";
constexpr const wchar_t* kAutomationCollection = L"{000204EF-0000-0000-C000-000000000046}";
constexpr const wchar_t* kMetadataLib = L"{7E62D941-9778-11D1-A792-00A024D1C490}";

// The type library marshaller of dual and automation interfaces, and the one of dispatch
// interfaces.
constexpr const wchar_t* kDualMarshaller = L"{00020424-0000-0000-C000-000000000046}";
constexpr const wchar_t* kDispatchMarshaller = L"{00020420-0000-0000-C000-000000000046}";

// An empty value is returned as it is instead of being resolved, so it can't turn into some
// unrelated path.
std::wstring FullPathOf(const wchar_t* variable) {
    const std::wstring given = EnvironmentValue(variable);
    return given.empty() ? std::wstring() : FullPathName(given);
}

}  // namespace

const std::vector<ExpectedServedClass>& ExpectedServedClasses() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The last three rows have a null libid, which readers must test before using it as text.
    static const std::vector<ExpectedServedClass> classes = {
        {L"LoggingService", L"VetroStandIn.LoggingService", L"{038A0641-B790-11D1-8EB8-00A024D1C47F}", kBrantelServices},
        {L"MessagingService", L"VetroStandIn.MessagingService", L"{72C25073-BA90-11D1-8EB8-00A024D1C47F}", kBrantelServices},
        {L"RegistryAccess", L"VetroStandIn.RegistryAccess", L"{C55A1680-CD5A-11CF-8D29-444553540000}", kRegistryAccessLib},
        {L"Collection", L"VetroStandIn.Collection", L"{A4C4671C-499F-101B-BB78-00AA00383CBB}", kAutomationCollection},
        {L"HostCollection", L"VetroStandIn.HostCollection", L"{68E06071-86BF-4CF6-90D4-A70522F3F4E2}", kVetroTest},
        {L"TestError", L"VetroStandIn.TestError", L"{9C94896A-F774-43A0-82DD-36FB576CBC33}", kVetroTest},
        {L"TestLog", L"VetroStandIn.TestLog", L"{FC0BC8C2-30B0-42E0-B988-4BD880AE66B0}", nullptr},
        {L"Repository", L"VetroStandIn.Repository", L"{051440CF-DBA6-407F-87F1-BEE637D788EB}", nullptr},
        {L"TestHost", L"VetroStandIn.TestHost", L"{0AD4D7E1-6549-4D32-BB73-20D96F1C653F}", nullptr},
    };
    return classes;
}

const std::vector<ExpectedLibrary>& ExpectedLibraries() {
    static const std::vector<ExpectedLibrary> libraries = {
        {L"VetroTest", kVetroTest, 1, 0, 1, L"{74E22B77-5F33-4953-A318-5CEAC38083EF}", kDualMarshaller},  // ITest
        {L"QRTCOMMasterLib", kMetadataLib, 1, 0, 2, L"{694B6E10-385B-11D1-9BD1-006097C50B8E}", kDualMarshaller},  // ObjectInfo
        {L"BrantelServices", kBrantelServices, 1, 0, 3, L"{038A0640-B790-11D1-8EB8-00A024D1C47F}", kDualMarshaller},  // ILoggingService
        {L"RegistryAccessLib", kRegistryAccessLib, 1, 0, 4, L"{7A9B9100-CD5A-11CF-8D29-444553540000}", kDualMarshaller},
        {L"AutomationCollection", kAutomationCollection, 6, 0, 5, L"{A4C46780-499F-101B-BB78-00AA00383CBB}", kDispatchMarshaller},  // _Collection
    };
    return libraries;
}

std::wstring StandInServerPath() { return FullPathOf(L"STANDIN_SERVER_DLL"); }
std::wstring RegisterToolPath() { return FullPathOf(L"STANDIN_REGISTER"); }

std::wstring LibraryPath(const ExpectedLibrary& library) {
    // The suffix is the form LoadTypeLib understands for choosing a TYPELIB resource: resource 3
    // gives the DLL path followed by "\3".
    return library.resource == 1 ? StandInServerPath() : StandInServerPath() + L"\\" + std::to_wstring(library.resource);
}

ProgramRun RunRegisterTool(const std::vector<std::wstring>& arguments) { return RunProgram(RegisterToolPath(), arguments); }

std::wstring RegisteredText(const std::wstring& key, const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    // RegGetValueW counts in bytes, not characters: 520 wide characters are 1040 bytes. Any
    // failure, including a value too long for the buffer or a number, reads as "<missing>".
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size);
    return status == ERROR_SUCCESS ? value : L"<missing>";
}

bool SamePath(const std::wstring& left, const std::wstring& right) {
    // Ignores case without regard to locale, but compares only the text: a short 8.3 path and its
    // long form count as different.
    return CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace plov::testing
