/*
 * Writes text to a standard stream or a caller's file, as wide text on a console and as UTF-8
 * bytes elsewhere. Text taken as data passes an escaping step that shows control and format
 * characters as code points, while the program's own text goes out unescaped. Off a console, lines
 * can be held in memory, and a later non-empty write flushes them first, so output keeps the order
 * in which it was asked for. The buffered writer collects text of its own and passes it on at a
 * size threshold, so its Flush must be called after the last text.
 */
#include "console.h"

#include <algorithm>

#include "failure.h"
#include "json.h"
#include "utf8.h"

#include <cstdio>
#include <string>

namespace plov::vetro {

namespace {

bool IsFormatCharacter(char32_t code) noexcept {
    struct Range {
        char32_t first, last;
    };
    // The general category Cf of Unicode 15, and the line and paragraph separators.
    static constexpr Range kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& range : kRanges) {
        // The ranges ascend, so the first one that starts above the code ends the search: 'A'
        // (0x41) stops at 0x00AD. A new range must go in at its sorted place, or this return would
        // hide it.
        if (code < range.first) return false;
        if (code <= range.last) return true;
    }
    return false;
}

void AppendEscape(std::wstring& out, char32_t code) {
    wchar_t text[16];
    // Pads to four hex digits and uses more when needed: U+001B gives <U+001B>. The longest,
    // <U+10FFFF>, takes 11 units with its NUL, so 16 are enough.
    std::swprintf(text, 16, L"<U+%04X>", static_cast<unsigned>(code));
    out += text;
}

}  // namespace

bool ShownEscaped(char32_t code) noexcept {
    // Tab, carriage return and line feed fall below 0x20 and are escaped too, which keeps a shown
    // text on one line.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    if (text::IsSurrogate(code)) return true;  // only an unpaired one reaches here
    // U+FFFE and U+FFFF are no characters, and XML cannot hold them: a report or a JUnit
    // file holding one raw would be refused whole by its readers.
    if (code == 0xFFFE || code == 0xFFFF) return true;
    return IsFormatCharacter(code);
}

std::wstring TerminalSafe(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t code;
        const size_t units = text::DecodeUtf16(text, i, code);
        if (ShownEscaped(code)) {
            AppendEscape(out, code);
        } else {
            out.append(text.substr(i, units));
        }
        i += units;
    }
    return out;
}

void AppendTerminalSafeUtf8(std::string& out, std::wstring_view text) {
    // Printable ASCII, most of any text, goes as it is; anything else as TerminalSafe shows it.
    // A run of it is narrowed as it is found, a piece at a time, and appended whole.
    char piece[256];
    for (size_t i = 0; i < text.size();) {
        // A run is cut at the size of piece: 600 ASCII characters are appended as 256, 256 and 88.
        const size_t limit = std::min(text.size() - i, sizeof piece);
        size_t run = 0;
        for (; run < limit; ++run) {
            const wchar_t unit = text[i + run];
            if (unit < 0x20 || unit >= 0x7F) break;
            piece[run] = static_cast<char>(unit);
        }
        if (run > 0) {
            out.append(piece, run);
            i += run;
            continue;
        }
        // An empty run means the unit at i is not printable ASCII, so one code point is decoded
        // here and the loop still moves on.
        char32_t code;
        const size_t units = text::DecodeUtf16(text, i, code);
        if (ShownEscaped(code)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(code));
            out += escape;
        } else {
            text::AppendUtf8(out, code);
        }
        i += units;
    }
}

Output::Output(DWORD standardHandle)
    : m_handle(GetStdHandle(standardHandle)),
      m_console(false),
      m_name(standardHandle == STD_ERROR_HANDLE ? L"standard error" : L"standard output") {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or a pipe
    // is written as UTF-8. A missing handle is not reported here but at the first write.
    m_console = m_handle && m_handle != INVALID_HANDLE_VALUE && GetConsoleMode(m_handle, &mode);
}

size_t Output::columns() const noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!m_console || !GetConsoleScreenBufferInfo(m_handle, &info)) return 0;
    // The window's edges are inclusive: Left 0 and Right 119 make 120 columns. The window is
    // measured, not the screen buffer, which may be wider.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? static_cast<size_t>(width) : 0;
}

void Output::RaiseWriteFailure() const {
    // The error code is read before anything else can change it. Callers with no system error of
    // their own must set one first.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    std::wstring reason = SystemMessage(hr);
    while (!reason.empty() && (reason.back() == L'.' || reason.back() == L' ')) reason.pop_back();
    throw Failure(hr, L"vetro", std::wstring(L"Cannot write to ") + m_name + L": " + reason);
}

// An exception leaving a destructor would end the program, so a failed write is dropped. A caller
// that needs to know of it must call Flush beforehand.
Output::~Output() {
    try {
        Flush();
    } catch (...) {
        // Nowhere left to say it.
    }
}

void Output::HoldLine(std::wstring_view text) const {
    if (m_console) {
        Line(text);
        return;
    }
    // Nothing here limits what is held; the caller can watch held() and call Flush.
    AppendTerminalSafeUtf8(m_held, text);
    m_held += '\n';
}

void Output::Flush() const {
    if (m_held.empty()) return;
    std::string held;
    // The text is taken out before the write, so if that raises, m_held is already empty and the
    // destructor does not try the same bytes again.
    held.swap(m_held);
    WriteBytes(held.data(), held.size());
    // The room is kept for the next lines held.
    held.clear();
    if (m_held.empty()) m_held.swap(held);
}

void Output::WriteBytes(const char* data, size_t size) const {
    if (!m_handle || m_handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        RaiseWriteFailure();
    }
    // A pipe may take less than it is given.
    while (size > 0) {
        // WriteFile takes a 32-bit length, so a larger size is sent in pieces of at most 1 GiB.
        const DWORD piece = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD written = 0;
        if (!WriteFile(m_handle, data, piece, &written, nullptr)) RaiseWriteFailure();
        // A write that succeeds but takes nothing would repeat forever, so it is made a failure.
        // The call left no error code, hence the one set here.
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            RaiseWriteFailure();
        }
        data += written;
        size -= written;
    }
}

void Output::Write(std::wstring_view text) const {
    // An empty text returns before the flush, so it does not push out held lines.
    if (text.empty()) return;
    Flush();
    if (m_console) {
        while (!text.empty()) {
            DWORD written = 0;
            if (!WriteConsoleW(m_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) RaiseWriteFailure();
            if (written == 0) {
                SetLastError(ERROR_WRITE_FAULT);
                RaiseWriteFailure();
            }
            // The console may take fewer characters than given; the rest goes out on the next
            // round.
            text.remove_prefix(written);
        }
        return;
    }
    const std::string bytes = text::ToUtf8(text);
    WriteBytes(bytes.data(), bytes.size());
}

void Output::WriteUtf8(std::string_view text) const {
    if (text.empty()) return;
    Flush();
    if (m_console) {
        // Each call is converted on its own, so the bytes of one character must not be split
        // between two calls.
        Write(text::FromUtf8(text));
    } else {
        WriteBytes(text.data(), text.size());
    }
}

void Output::Line(std::wstring_view text) const {
    if (m_console) {
        Write(TerminalSafe(text) + L"\n");
        return;
    }
    Flush();
    std::string line;
    line.reserve(text.size() + 1);
    AppendTerminalSafeUtf8(line, text);
    line += '\n';
    WriteBytes(line.data(), line.size());
}

void Output::TryLine(std::wstring_view text) const noexcept {
    try {
        Line(text);
    } catch (...) {
        // Nowhere left to say it.
    }
}

void BufferedOutput::Append(std::string_view utf8) {
    m_pending.append(utf8);
    // The size is checked after the text is added, so a piece is never split and m_pending may
    // pass the threshold by the length of the last one.
    if (m_pending.size() >= kFlushBytes) Flush();
}

void BufferedOutput::Line(std::wstring_view text) {
    AppendTerminalSafeUtf8(m_pending, text);
    m_pending += '\n';
    if (m_pending.size() >= kFlushBytes) Flush();
}

void BufferedOutput::Flush() {
    std::string pending;
    // Swapped out first, so a write that raises leaves nothing behind to be written twice.
    pending.swap(m_pending);
    m_output.WriteUtf8(pending);
    // The room is kept for the next lines: a large report is written in many pieces.
    pending.clear();
    m_pending.swap(pending);
}

}  // namespace plov::vetro
