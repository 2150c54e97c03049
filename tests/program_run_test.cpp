// The command line of a child process gives the child back exactly the arguments it was
// built from, as the system's own parser reads it.
#include "program_run.h"

#include "com_fixture.h"

#include <gtest/gtest.h>
#include <shellapi.h>

namespace plov::testing {
namespace {

std::vector<std::wstring> ArgumentsRead(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* read = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> arguments;
    if (!read) return arguments;
    for (int index = 1; index < count; ++index) arguments.push_back(read[index]);
    LocalFree(read);
    return arguments;
}

TEST(CommandLine, EveryArgumentReachesTheChildUnchanged) {
    const std::vector<std::wstring> cases = {
        L"plain",
        L"",
        L"two words",
        L"tab\there",
        L"say \"hi\"",
        L"\"",
        L"ends in a backslash\\",
        L"C:\\dir\\",
        L"\\\\server\\share\\file name.json",
        L"backslashes then a quote \\\\\"",
        L"\\\"",
        L"\\",
    };
    for (const std::wstring& argument : cases) {
        SCOPED_TRACE(Narrow(argument));
        EXPECT_EQ(ArgumentsRead(CommandLineOf(L"C:\\Program Files\\p.exe", {argument})),
                  std::vector<std::wstring>{argument});
    }
    EXPECT_EQ(ArgumentsRead(CommandLineOf(L"p.exe", cases)), cases);
}

}  // namespace
}  // namespace plov::testing
