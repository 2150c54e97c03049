// vetro.exe started as a user starts it, from a test: to its end, or left running to be
// waited for or killed; with a test point (VETRO_TEST_POINT) when the test asks for one.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace plov::testing {

struct VetroRun {
    DWORD status = 0;
    std::string out;
    std::string err;
    // Run on a terminal: what the terminal showed (Wine's console drawing it, with its
    // escape sequences), and the run's seconds.
    std::string terminal;
    double seconds = 0;
};

// Standard error, and standard output when asked, on a pseudo-terminal of `columns`
// (tests/vetro/on_terminal.py, named by ON_TERMINAL): Wine gives the program a console on
// it, as it does for a user at a terminal.
struct Terminal {
    unsigned columns = 80;
    bool output = false;
};

// When to send a run Ctrl-C (under Wine a SIGINT is the console's Ctrl-C): once the file
// `watched` (a shell word, in the run's folder) holds a line matching `pattern` (grep), to
// the program, or with wholeGroup, to its whole process group, the program being started in
// a session of its own as a terminal's foreground job is.
struct Interruption {
    std::string watched;  // "interrupted.term": the terminal's transcript
    std::string pattern;
    bool wholeGroup = false;
};

// Runs `program` with the arguments in `directory` through /bin/sh, which sends the
// Ctrl-C and writes down the exit status (the shell is not a Windows process to wait on);
// waits at most 90 seconds. Its output is kept as interrupted.out and interrupted.err.
VetroRun RunInterrupted(const std::wstring& program, const std::wstring& directory, const std::vector<std::wstring>& arguments,
                        const Interruption& when, const std::optional<Terminal>& terminal = std::nullopt);

// A run on a terminal, to its end (at most 90 seconds); a Ctrl-C on it when `when` is given.
VetroRun RunOnTerminal(const std::wstring& program, const std::wstring& directory, const std::vector<std::wstring>& arguments,
                       const Terminal& terminal, const std::optional<Interruption>& when = std::nullopt);

// The lines a terminal shows of a transcript: the escape sequences taken out, the lines
// as Wine's console broke them (at the terminal's width too), blanks at their ends dropped.
std::vector<std::string> ScreenLines(const std::string& transcript);

class VetroRunner {
public:
    // Runs in the directory given, where each run's output is kept as <tag>.out and <tag>.err.
    explicit VetroRunner(std::wstring directory);

    class Started {
    public:
        Started(HANDLE process, std::wstring outPath, std::wstring errPath)
            : m_process(process), m_outPath(std::move(outPath)), m_errPath(std::move(errPath)) {}
        Started(Started&& other) noexcept;
        Started(const Started&) = delete;
        Started& operator=(const Started&) = delete;
        ~Started();
        bool running() const;
        // Its process ID, to tell its worker processes (the processes it started) by.
        DWORD id() const { return GetProcessId(m_process); }
        // Waits for the end (at most a minute) and collects what it printed.
        VetroRun Wait();
        // Ends it as a crash would, without a chance to finish anything.
        void Kill();
        // The most memory it has held in its working set so far; 0 when that cannot be read
        // (after its end, under Wine).
        size_t PeakWorkingSet() const;

    private:
        HANDLE m_process;
        std::wstring m_outPath;
        std::wstring m_errPath;
    };

    // Run with a Ctrl-C (RunInterrupted).
    VetroRun RunInterrupted(const std::vector<std::wstring>& arguments, const Interruption& when) const {
        return plov::testing::RunInterrupted(m_program, m_directory, arguments, when);
    }
    VetroRun RunOnTerminal(const std::vector<std::wstring>& arguments, const Terminal& terminal) const {
        return plov::testing::RunOnTerminal(m_program, m_directory, arguments, terminal);
    }

    Started Start(const std::vector<std::wstring>& arguments, const std::string& testPoint = std::string(),
                  const std::wstring& tag = L"run");
    VetroRun Run(const std::vector<std::wstring>& arguments, const std::string& testPoint = std::string()) {
        return Start(arguments, testPoint).Wait();
    }

private:
    std::wstring m_program;
    std::wstring m_directory;
};

// Runs a command of the Unix side (Wine starts Unix programs too) through /bin/sh and
// waits for it (at most `seconds`); true when it printed "ok" as its last word.
bool RunShell(const std::string& command, const std::wstring& directory, int seconds = 15);
// What a command of the Unix side prints, its last line end taken off.
std::string ShellOutput(const std::string& command, const std::wstring& directory);

// The Unix mode of a file in the directory, as "640"; and a mode's bits so written.
std::string ModeOf(const std::wstring& directory, const std::string& name);
std::string ModeText(unsigned mode);
// The bits the Wine server leaves out of a new file's mode (its umask, the server
// process's own), seen on a file it creates without a security descriptor: 0666 less them.
unsigned ServerUmask(const std::wstring& directory);

// A Unix mode and the one a new file made in its place gets under Wine before the server's
// umask: the DACL shows the user's bits and the others', never the group's, and the group
// gets what others get (Everyone's read reaches the group too), so 0604 cannot be kept.
struct CarriedMode {
    const char* mode;
    unsigned carried;
};
extern const CarriedMode kCarriedModes[7];

}  // namespace plov::testing
