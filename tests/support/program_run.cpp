/*
 * Builds a quoted command line, starts it as a child process and gathers what it prints through
 * one pipe. The pipe's write end serves as both standard output and error, so one read loop drains
 * both.
 */
#include "program_run.h"

namespace plov::testing {

std::wstring QuotedArgument(const std::wstring& argument) {
    std::wstring quoted(1, L'"');
    size_t backslashes = 0;
    for (wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += character;
    }
    // Backslashes at the end, as in C:\dir\, would otherwise escape the closing quote.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L'"';
}

std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    // The program name is read up to its closing quote, without escapes; a name holds no quote.
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) commandLine += L" " + QuotedArgument(argument);
    return commandLine;
}

bool StartProcess(std::wstring commandLine, const wchar_t* directory, HANDLE out, HANDLE err, HANDLE& process) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION started = {};
    // CreateProcessW may write into the command line, so it gets this function's own copy.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, directory, &startup, &started))
        return false;
    if (started.hThread) CloseHandle(started.hThread);
    process = started.hProcess;
    return true;
}

ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE reader = nullptr, writer = nullptr;
    ProgramRun run;
    if (!CreatePipe(&reader, &writer, &inherited, 0)) return run;
    // The child needs only the write end, so the read end is not inherited.
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    HANDLE process = nullptr;
    const bool started = StartProcess(CommandLineOf(program, arguments), nullptr, writer, writer, process);
    // While this copy of the write end is open, the read loop would never see the pipe end.
    CloseHandle(writer);
    if (started) {
        char buffer[512];
        DWORD read = 0;
        while (ReadFile(reader, buffer, sizeof buffer, &read, nullptr) && read > 0) run.output.append(buffer, read);
        // Waiting comes after reading, since a child blocked on a full pipe would never exit.
        WaitForSingleObject(process, INFINITE);
        GetExitCodeProcess(process, &run.status);
        CloseHandle(process);
    }
    CloseHandle(reader);
    return run;
}

}  // namespace plov::testing
