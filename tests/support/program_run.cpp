#include "program_run.h"

namespace vetro::testing {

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
    quoted.append(2 * backslashes, L'\\');
    return quoted + L'"';
}

std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    // The program name is read up to its closing quote, without escapes; a name holds no quote.
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) commandLine += L" " + QuotedArgument(argument);
    return commandLine;
}

ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE reader = nullptr, writer = nullptr;
    ProgramRun run;
    if (!CreatePipe(&reader, &writer, &inherited, 0)) return run;
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writer;
    startup.hStdError = writer;
    std::wstring commandLine = CommandLineOf(program, arguments);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    CloseHandle(writer);
    if (started) {
        char buffer[512];
        DWORD read = 0;
        while (ReadFile(reader, buffer, sizeof buffer, &read, nullptr) && read > 0) run.output.append(buffer, read);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(reader);
    return run;
}

std::wstring EnvironmentValue(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

}  // namespace vetro::testing
