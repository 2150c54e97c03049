// Runs a program of the prefix and collects what it prints.
#pragma once

#include "system_text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace plov::testing {

struct ProgramRun {
    DWORD status = static_cast<DWORD>(-1);  // -1: the program could not be started
    std::string output;                     // standard output and error together
};

// An argument as a child's command line must hold it for the child's C runtime (and
// CommandLineToArgvW) to read it back unchanged: in quotes, with a quote escaped by a
// backslash, and the backslashes before a quote (or before the closing one) doubled.
std::wstring QuotedArgument(const std::wstring& argument);
// The program and its arguments, each quoted so.
std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Starts a command line with the inheritable handles given as its standard output and
// error, in the directory given (null: the caller's). False when it cannot be started
// (GetLastError tells why). process receives its handle, which the caller closes; Wine
// gives none (null) for a program of the Unix side.
bool StartProcess(std::wstring commandLine, const wchar_t* directory, HANDLE out, HANDLE err, HANDLE& process);

ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace plov::testing
