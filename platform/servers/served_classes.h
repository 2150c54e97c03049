// The one table of the classes VetroStandIns.dll serves: the stand-ins of the outside
// components under the CLSIDs the plug-in creates them by, and the objects a script needs
// to play the host. It drives the class factories, registration and unregistration.
#pragma once

#include "class_factory.h"

#include <vector>

namespace plov::standin_server {

// Classes of our own, for scripts.
// {FC0BC8C2-30B0-42E0-B988-4BD880AE66B0}
inline constexpr CLSID CLSID_ScriptTestLog = {0xFC0BC8C2, 0x30B0, 0x42E0, {0xB9, 0x88, 0x4B, 0xD8, 0x80, 0xAE, 0x66, 0xB0}};
// {051440CF-DBA6-407F-87F1-BEE637D788EB}
inline constexpr CLSID CLSID_ScriptRepository = {0x051440CF, 0xDBA6, 0x407F, {0x87, 0xF1, 0xBE, 0xE6, 0x37, 0xD7, 0x88, 0xEB}};
// {0AD4D7E1-6549-4D32-BB73-20D96F1C653F}
inline constexpr CLSID CLSID_ScriptTestHost = {0x0AD4D7E1, 0x6549, 0x4D32, {0xBB, 0x73, 0x20, 0xD9, 0x6F, 0x1C, 0x65, 0x3F}};

struct ServedClass {
    const wchar_t* name;   // in messages and as the class key's default value
    CLSID clsid;
    const wchar_t* progId;
    const GUID* libid;     // the embedded type library that describes the class; nullptr for none
    ObjectCreator create;  // one new object per call, answering the interface asked for
};

const std::vector<ServedClass>& ServedClasses();

// nullptr for a CLSID this server does not make.
const ServedClass* FindServedClass(REFCLSID clsid);

// The environment variable naming the file the served logging service appends its lines to.
constexpr const wchar_t* kTraceFileVariable = L"VETRO_TRACE_FILE";
// Replaced in that name by the decimal ID of the thread that makes the service, so that
// each thread's service writes a file of its own ('<' cannot be part of a real file name).
constexpr const wchar_t* kTraceFileThread = L"<thread>";

}  // namespace plov::standin_server
