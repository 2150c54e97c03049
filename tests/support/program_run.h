// Runs a program of the prefix and collects what it prints.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vetro::testing {

struct ProgramRun {
    DWORD status = static_cast<DWORD>(-1);  // -1: the program could not be started
    std::string output;                     // standard output and error together
};

// Each argument is passed quoted.
ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The value of an environment variable; empty when it is not set.
std::wstring EnvironmentValue(const wchar_t* name);

}  // namespace vetro::testing
