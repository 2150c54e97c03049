// Eight apartment threads at once in a program of their own (thread_scenario), with the
// plug-in and the stand-ins served from the registry: for each way the threads and the
// process can end, the program's own checks pass and the process ends with status 0.
#include "com_fixture.h"
#include "program_run.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using ::testing::HasSubstr;

struct EndingCase {
    const wchar_t* ending;
    const char* what;
};

void PrintTo(const EndingCase& ending, std::ostream* out) { *out << ending.what; }

class ThreadScenario : public ::testing::TestWithParam<EndingCase> {
protected:
    void SetUp() override {
        wchar_t temporary[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
        m_directory = std::wstring(temporary) + L"vetro_threads_" + GetParam().ending;
        RemoveTraceFiles();
    }
    void TearDown() override { RemoveTraceFiles(); }

    // The files the program leaves when it stops early.
    void RemoveTraceFiles() {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((m_directory + L"\\trace-*.txt").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((m_directory + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(m_directory.c_str());
    }

    std::wstring m_directory;
};

TEST_P(ThreadScenario, EveryThreadSeesItsOwnRunAndTheProcessEndsCleanly) {
    SCOPED_TRACE(GetParam().what);
    const std::wstring program = EnvironmentValue(L"THREAD_SCENARIO");
    ASSERT_FALSE(program.empty()) << "THREAD_SCENARIO names the program";
    ProgramRun run = RunProgram(program, {GetParam().ending, m_directory});
    // The line comes just before the process ends: with it, any other status is a fault
    // at the end of the process.
    ASSERT_THAT(run.output, HasSubstr("8 threads, checks passed")) << run.output;
    EXPECT_EQ(run.status, 0u) << "the process did not end cleanly after its checks passed\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ThreadScenario,
    ::testing::Values(EndingCase{L"clean", "CoUninitialize, nothing left"},
                      EndingCase{L"keep-objects", "CoUninitialize with the objects never released"},
                      EndingCase{L"no-uninit", "threads end without CoUninitialize"},
                      EndingCase{L"mixed", "the three endings by turns"},
                      EndingCase{L"process-exit", "the process ends while every apartment still exists"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) {
        std::string name;
        for (const wchar_t* c = info.param.ending; *c; ++c) name += *c == L'-' ? '_' : static_cast<char>(*c);
        return name;
    });

}  // namespace
}  // namespace plov::testing
