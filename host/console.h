// The program's standard output and error: wide text to a console, UTF-8 to a file or
// a pipe.
#pragma once

#include <windows.h>

#include <string_view>

namespace vetro::host {

class Output {
public:
    explicit Output(DWORD standardHandle);

    // A console: only there is a progress bar drawn.
    bool terminal() const noexcept { return m_console; }
    void Write(std::wstring_view text) const;
    void Line(std::wstring_view text) const {
        Write(text);
        Write(L"\n");
    }

private:
    HANDLE m_handle;
    bool m_console;
};

}  // namespace vetro::host
