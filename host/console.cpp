/*
 * Settles at construction whether a standard handle is a console, and Write then follows that
 * answer without asking again.
 */
#include "console.h"

#include "json.h"

#include <string>

namespace vetro::host {

Output::Output(DWORD standardHandle) : m_handle(GetStdHandle(standardHandle)), m_console(false) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, so success itself is the answer; the mode it
    // reads is not used.
    m_console = m_handle && m_handle != INVALID_HANDLE_VALUE && GetConsoleMode(m_handle, &mode);
}

void Output::Write(std::wstring_view text) const {
    if (text.empty() || !m_handle || m_handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    if (m_console) {
        WriteConsoleW(m_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::string bytes = json::ToUtf8(text);
    WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace vetro::host
