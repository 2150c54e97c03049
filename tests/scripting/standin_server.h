// The stand-in server under test (STANDIN_SERVER_DLL), the registration tool
// (STANDIN_REGISTER), and what registering it is expected to write.
#pragma once

#include "program_run.h"

#include <windows.h>

#include <string>
#include <vector>

namespace plov::testing {

struct ExpectedServedClass {
    const wchar_t* name;
    const wchar_t* progId;
    const wchar_t* clsid;
    const wchar_t* libid;  // nullptr: no type library describes the class
};

struct ExpectedLibrary {
    const wchar_t* name;
    const wchar_t* libid;
    WORD major;
    WORD minor;
    int resource;               // the TYPELIB resource it is registered from
    const wchar_t* interfaceId;  // one of its interfaces
    const wchar_t* proxyStub;    // the marshaller registered for it
};

const std::vector<ExpectedServedClass>& ExpectedServedClasses();
const std::vector<ExpectedLibrary>& ExpectedLibraries();

// Full Windows paths.
std::wstring StandInServerPath();
std::wstring RegisterToolPath();
// The path a library is registered at: the DLL for resource 1, else "<dll>\<resource>".
std::wstring LibraryPath(const ExpectedLibrary& library);

// standin-register with these arguments.
ProgramRun RunRegisterTool(const std::vector<std::wstring>& arguments);

// A text value below HKEY_CLASSES_ROOT (nullptr: the default value), "<missing>" when absent.
std::wstring RegisteredText(const std::wstring& key, const wchar_t* name = nullptr);
bool SamePath(const std::wstring& left, const std::wstring& right);

}  // namespace plov::testing
