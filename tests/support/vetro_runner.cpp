/*
 * Starts vetro for the tests in two ways and gathers its exit status and output into a VetroRun. A
 * direct start goes through VetroRunner::Start, which sends the streams to files and gives back a
 * Started that owns the process handle; Wait reads the files once the process has ended. Runs that
 * need a Ctrl-C or a terminal go through a generated shell script, and as there is no process
 * handle to wait on, the end is seen by polling for a status file. The remaining functions run
 * Unix commands the same way, to look at file modes, and turn a terminal's transcript into lines.
 */
#include "vetro_runner.h"

#include <psapi.h>

#include "json.h"
#include "program_run.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace plov::testing {

namespace {

// The Unix path of a path on drive Z:, the Unix root.
std::string UnixPathOf(std::wstring path) {
    // Turns Z:\home\x into /home/x. A path without the drive prefix only has its backslashes
    // changed.
    if (path.size() >= 2 && (path[0] == L'Z' || path[0] == L'z') && path[1] == L':') path.erase(0, 2);
    for (wchar_t& c : path) {
        if (c == L'\\') c = L'/';
    }
    return text::ToUtf8(path);
}

// Opens a file for a child's output. The handle is inheritable so that the child can write to it,
// the sharing flags let a test read the file while it is still being written, and CREATE_ALWAYS
// drops what an earlier run left under the same name.
HANDLE OutputFile(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
}

// A failed start is recorded but does not end the test. The handle starts as null, which Started
// takes to mean that there is no process.
HANDLE Launch(const std::wstring& commandLine, const std::wstring& directory, HANDLE out, HANDLE err) {
    HANDLE process = nullptr;
    if (!StartProcess(commandLine, directory.c_str(), out, err, process))
        ADD_FAILURE() << "cannot start " << text::ToUtf8(commandLine) << ": " << GetLastError();
    return process;
}

}  // namespace

VetroRunner::VetroRunner(std::wstring directory) : m_directory(std::move(directory)) {
    const char* program = std::getenv("VETRO_EXE");
    // The failure does not stop the constructor, so the null pointer is replaced by an empty text
    // below to let it finish.
    if (!program) ADD_FAILURE() << "VETRO_EXE names no program";
    m_program = WindowsPath(text::FromUtf8(program ? program : ""));
}

// Runs that overlap in one directory need different tags: the tag alone names the output files,
// and a second start with the same tag empties them.
VetroRunner::Started VetroRunner::Start(const std::vector<std::wstring>& arguments, const std::string& testPoint,
                                        const std::wstring& tag) {
    std::wstring commandLine = CommandLineOf(m_program, arguments);
    const std::wstring outPath = m_directory + L"\\" + tag + L".out", errPath = m_directory + L"\\" + tag + L".err";
    HANDLE out = OutputFile(outPath), err = OutputFile(errPath);
    // The child takes its test point from the environment it inherits.
    SetEnvironmentVariableA("VETRO_TEST_POINT", testPoint.empty() ? nullptr : testPoint.c_str());
    HANDLE process = Launch(commandLine, m_directory, out, err);
    // The variable belongs to the whole test process, so it is removed once the child has started;
    // otherwise any process started later would inherit the test point.
    SetEnvironmentVariableA("VETRO_TEST_POINT", nullptr);
    // These are the test's own handles; closing them leaves the child's inherited ones open.
    CloseHandle(out);
    CloseHandle(err);
    return Started(process, outPath, errPath);
}

// Leaves null in the source, whose destructor then returns early, so the process is killed and
// closed by one owner only.
VetroRunner::Started::Started(Started&& other) noexcept
    : m_process(std::exchange(other.m_process, nullptr)),
      m_outPath(std::move(other.m_outPath)),
      m_errPath(std::move(other.m_errPath)) {}

// A run that the test left going is ended here, so it cannot outlive its Started and keep files
// open in the test's directory.
VetroRunner::Started::~Started() {
    if (!m_process) return;
    if (running()) Kill();
    CloseHandle(m_process);
}

// A timeout of zero makes the wait a mere question: it returns at once, and WAIT_TIMEOUT means not
// ended yet.
bool VetroRunner::Started::running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

VetroRun VetroRunner::Started::Wait() {
    VetroRun run;
    // Stays as the status when there was no process to wait for.
    run.status = 0xFFFFFFFF;
    if (m_process) {
        if (WaitForSingleObject(m_process, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "vetro did not end within a minute";
            // Killing it first lets the exit code and the output files be read from an ended
            // process; the status is then the 137 given by Kill.
            Kill();
        }
        GetExitCodeProcess(m_process, &run.status);
    }
    run.out = ReadBytes(m_outPath);
    run.err = ReadBytes(m_errPath);
    return run;
}

size_t VetroRunner::Started::PeakWorkingSet() const {
    PROCESS_MEMORY_COUNTERS counters{};
    // The size has to be filled in before the call, which uses it to tell how much it may write.
    counters.cb = sizeof counters;
    if (!m_process || !K32GetProcessMemoryInfo(m_process, &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

void VetroRunner::Started::Kill() {
    if (!m_process) return;
    // TerminateProcess only asks for the end, so the wait follows. The handle stays open for Wait
    // and the destructor.
    TerminateProcess(m_process, 137);
    WaitForSingleObject(m_process, 10000);
}

bool RunShell(const std::string& command, const std::wstring& directory, int seconds) {
    // No separator is added, so the file lies beside the directory and does not show up when the
    // command lists it.
    const std::wstring marker = directory + L".shell-out";
    HANDLE out = OutputFile(marker);
    // Wine starts a Unix program without a process handle to wait for: its last line tells
    // when it is done.
    Launch(L"/bin/sh -c \"(" + text::FromUtf8(command) + L") && echo ok || echo failed\"", directory, out, out);
    CloseHandle(out);
    std::string printed;
    // Twenty waits of 50 ms make a second, so 15 seconds are at most 300 rounds.
    for (int wait = 0; wait < seconds * 20; ++wait, Sleep(50)) {
        printed = ReadBytes(marker);
        // The size is checked first because size() - 3 would wrap around on a shorter text and
        // compare would throw.
        if (printed.size() >= 3 && printed.compare(printed.size() - 3, 3, "ok\n") == 0) break;
        if (printed.size() >= 7 && printed.compare(printed.size() - 7, 7, "failed\n") == 0) break;
    }
    DeleteFileW(marker.c_str());
    // Worked out again after the loop, since it also ends when time runs out; that counts as a
    // failure, as "failed" does.
    const bool ok = printed.size() >= 3 && printed.compare(printed.size() - 3, 3, "ok\n") == 0;
    if (!ok) ADD_FAILURE() << command << ": " << printed;
    return ok;
}

std::string ShellOutput(const std::string& command, const std::wstring& directory) {
    // The parentheses send the output of every part of a compound command to the file. Error
    // output is not redirected, so it appears in RunShell's failure message.
    EXPECT_TRUE(RunShell("(" + command + ") > shell-output.out", directory));
    std::string printed = ReadBytes(directory + L"\\shell-output.out");
    DeleteFileW((directory + L"\\shell-output.out").c_str());
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
    return printed;
}

std::string ModeOf(const std::wstring& directory, const std::string& name) {
    return ShellOutput("stat -c %a '" + name + "'", directory);
}

std::string ModeText(unsigned mode) {
    // Room for seven octal digits and the final NUL; 0640 gives "640", without a leading zero.
    char text[8];
    std::snprintf(text, sizeof text, "%o", mode);
    return text;
}

// The others' digit decides the group's: in 664 the others have 4, so the group falls from 6 to 4
// and 0644 is left, while 660 gives the others nothing and becomes 0600.
const CarriedMode kCarriedModes[7] = {{"600", 0600}, {"640", 0600}, {"660", 0600}, {"604", 0644},
                                      {"644", 0644}, {"664", 0644}, {"666", 0666}};

unsigned ServerUmask(const std::wstring& directory) {
    const std::wstring probe = directory + L"\\umask-probe";
    // CREATE_NEW fails if the probe already exists, as an old file's mode would say nothing about
    // the present umask.
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    const unsigned mode = static_cast<unsigned>(std::stoul(ModeOf(directory, "umask-probe"), nullptr, 8));
    DeleteFileW(probe.c_str());
    // A probe with mode 644 gives 0666 & ~0644 = 022. Execute bits cannot be seen this way, as
    // 0666 has none.
    return 0666 & ~mode;
}

namespace {

// Runs the program through /bin/sh, which sends the Ctrl-C and writes down the exit status
// (the shell is not a Windows process to wait on); its streams go to interrupted.out and
// .err, or the terminal's to interrupted.term.
VetroRun RunThroughShell(const std::wstring& program, const std::wstring& directory, const std::vector<std::wstring>& arguments,
                         const std::optional<Interruption>& when, const std::optional<Terminal>& terminal) {
    std::string command = "wine '" + UnixPathOf(program) + "'";
    for (const std::wstring& argument : arguments) command += " '" + text::ToUtf8(argument) + "'";
    if (terminal) {
        const char* helper = std::getenv("ON_TERMINAL");
        if (!helper) {
            ADD_FAILURE() << "ON_TERMINAL names no helper";
            return VetroRun{0xFFFFFFFF, {}, {}, {}, 0};
        }
        command = "python3 '" + std::string(helper) + "' --columns " + std::to_string(terminal->columns) +
                  " --streams " + (terminal->output ? "out,err" : "err") +
                  " --transcript interrupted.term --seconds interrupted.seconds -- " + command;
    } else if (when && when->wholeGroup) {
        // setsid puts the program in a group whose number is its own process ID, so the minus sign
        // before $program in the kill below addresses the whole group.
        command = "setsid " + command;
    }
    // An old transcript is removed first, or the search for the pattern could match the previous
    // run's text at once. The program runs in the background so that the script can signal it by
    // $program.
    std::string script = "cd '" + UnixPathOf(directory) + "' || exit 1\n"
                         "rm -f interrupted.term interrupted.seconds\n" +
                         command + " >interrupted.out 2>interrupted.err </dev/null &\n"
                                   "program=$!\n";
    // Looks for the pattern every 0.02 seconds, at most 1500 times, about 30 seconds; the signal
    // is sent after that even if the pattern never came.
    if (when) {
        // A terminal's Ctrl-C reaches its whole foreground group: the helper passes it on so.
        script += "tries=0\n"
                  "while ! grep -q '" + when->pattern + "' " + when->watched +
                  " 2>/dev/null && [ $tries -lt 1500 ]; do sleep 0.02; tries=$((tries+1)); done\n"
                  "kill -INT " + (when->wholeGroup && !terminal ? "-" : "") + "$program\n";
    }
    // The status is written under another name and then renamed, so status.txt is complete as soon
    // as it exists.
    script += "wait $program\n"
              "echo $? >status.part && mv status.part status.txt\n";
    const std::wstring scriptPath = directory + L"\\interrupt.sh", status = directory + L"\\status.txt";
    WriteBytes(scriptPath, script);
    std::wstring commandLine = L"/bin/sh " + QuotedArgument(text::FromUtf8(UnixPathOf(scriptPath)));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    VetroRun run;
    run.status = 0xFFFFFFFF;
    if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start the shell: " << GetLastError();
        return run;
    }
    // A Unix program may come without these handles, so each is closed only if present.
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    // 1800 waits of 50 ms are the 90 seconds named below.
    for (int wait = 0; wait < 1800 && !Exists(status); ++wait) Sleep(50);
    if (!Exists(status)) {
        ADD_FAILURE() << "the run did not end within 90 seconds";
        return run;
    }
    // The shell's $? holds 0 to 255, so a larger exit code does not arrive whole here, unlike in
    // Started::Wait.
    run.status = static_cast<DWORD>(std::stoul(ReadBytes(status)));
    run.out = ReadBytes(directory + L"\\interrupted.out");
    run.err = ReadBytes(directory + L"\\interrupted.err");
    if (terminal) {
        run.terminal = ReadBytes(directory + L"\\interrupted.term");
        const std::string seconds = ReadBytes(directory + L"\\interrupted.seconds");
        run.seconds = seconds.empty() ? 0 : std::stod(seconds);
    }
    // If it stayed, the next run in this directory would find it at once and take it for its own
    // end.
    DeleteFileW(status.c_str());
    DeleteFileW(scriptPath.c_str());
    return run;
}

}  // namespace

VetroRun RunInterrupted(const std::wstring& program, const std::wstring& directory, const std::vector<std::wstring>& arguments,
                        const Interruption& when, const std::optional<Terminal>& terminal) {
    return RunThroughShell(program, directory, arguments, when, terminal);
}

VetroRun RunOnTerminal(const std::wstring& program, const std::wstring& directory, const std::vector<std::wstring>& arguments,
                       const Terminal& terminal, const std::optional<Interruption>& when) {
    return RunThroughShell(program, directory, arguments, when, terminal);
}

// Starts with one empty line so that lines.back() is valid from the first character.
// "10%\r20%\r\r\n" gives the single line "20%": the first \r clears the line, the other two are
// followed by \r or \n and do not.
std::vector<std::string> ScreenLines(const std::string& transcript) {
    std::vector<std::string> lines(1);
    for (size_t at = 0; at < transcript.size(); ++at) {
        const char c = transcript[at];
        if (c == '\x1b') {
            // CSI: ESC [ parameters, then a final byte from @ to ~.
            if (at + 1 < transcript.size() && transcript[at + 1] == '[') {
                // Skips ESC and the bracket, then stops on the final byte, which the for loop
                // steps over. In ESC [ 3 1 m that byte is the m.
                at += 2;
                while (at < transcript.size() && !(transcript[at] >= '@' && transcript[at] <= '~')) ++at;
            } else {
                // Other escapes are taken as ESC and one more byte.
                ++at;
            }
        } else if (c == '\n') {
            lines.emplace_back();
        } else if (c == '\r') {
            // A carriage return before the line's end draws over it: the console ends its
            // lines with "\r\r\n" and redraws a bar after a single "\r".
            if (at + 1 < transcript.size() && transcript[at + 1] != '\r' && transcript[at + 1] != '\n') lines.back().clear();
        } else {
            lines.back() += c;
        }
    }
    for (std::string& line : lines) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
    }
    // A transcript that ends with a line end leaves one empty entry, which is no line of the
    // screen. Just one is dropped, so blank lines before it stay, and an empty transcript gives no
    // lines.
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace plov::testing
