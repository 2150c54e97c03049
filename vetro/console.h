// The program's standard output and error: wide text to a console, UTF-8 to a file or
// a pipe. Every write is checked: one that fails raises a Failure naming the stream.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace plov::vetro {

// The text with every control and format character (C0, DEL, C1, the Unicode format
// characters such as the bidirectional overrides, the line and paragraph separators), the
// noncharacters U+FFFE and U+FFFF, and every unpaired surrogate shown as "<U+XXXX>", so that a name read from a repository
// can neither move the cursor, recolour or clear the terminal, nor start a line of its own.
std::wstring TerminalSafe(std::wstring_view text);
// Whether TerminalSafe shows the code point escaped.
bool ShownEscaped(char32_t code) noexcept;

// The text made terminal-safe, as UTF-8, appended to out.
void AppendTerminalSafeUtf8(std::string& out, std::wstring_view text);

class Output {
public:
    explicit Output(DWORD standardHandle);
    // A file of the caller's, which it keeps open while the Output is used; never a console.
    Output(HANDLE file, const wchar_t* name) noexcept : m_handle(file), m_console(false), m_name(name) {}
    // Writes what is held; a failure then has nowhere left to be told.
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // A console: only there is a progress bar drawn.
    bool terminal() const noexcept { return m_console; }
    // The console's width in columns; 0 when it is not a console.
    size_t columns() const noexcept;

    // The program's own text, as it is (line breaks, the progress bar's carriage returns).
    void Write(std::wstring_view text) const;
    // UTF-8 text, as it is.
    void WriteUtf8(std::string_view text) const;
    // One line: the text made terminal-safe, then the line break.
    void Line(std::wstring_view text) const;
    // A line for a failure path: a write that fails is given up silently.
    void TryLine(std::wstring_view text) const noexcept;

    // A line, as Line writes it, held to go out with the lines after it in one write: by
    // Flush, or first of all by the next write of any other kind. Only off a console.
    void HoldLine(std::wstring_view text) const;
    // The bytes held.
    size_t held() const noexcept { return m_held.size(); }
    // Writes what is held, if anything; a failure raises as any write does, and what was
    // held is given up.
    void Flush() const;

private:
    void WriteBytes(const char* data, size_t size) const;
    [[noreturn]] void RaiseWriteFailure() const;

    HANDLE m_handle;
    bool m_console;
    const wchar_t* m_name;
    // Held lines, UTF-8; a stream is written from one thread, so no lock guards them.
    mutable std::string m_held;
};

// Collects UTF-8 text for one stream and writes it in large pieces: a report of a million
// rows is not a million writes.
class BufferedOutput {
public:
    explicit BufferedOutput(const Output& output) : m_output(output) {}
    BufferedOutput(const BufferedOutput&) = delete;
    BufferedOutput& operator=(const BufferedOutput&) = delete;

    void Append(std::string_view utf8);
    // A line made terminal-safe, as Output::Line writes it.
    void Line(std::wstring_view text);
    // Writes what is collected; raises a Failure as Output does.
    void Flush();

private:
    static constexpr size_t kFlushBytes = 64 * 1024;

    const Output& m_output;
    std::string m_pending;
};

}  // namespace plov::vetro
