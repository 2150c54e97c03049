// How a run that noticed an interrupt between its steps ends: RunInterrupted unwinds to
// the command, which says what was done and exits with kExitInterrupted.
#pragma once

#include "interrupt.h"

#include <exception>
#include <string>
#include <utility>

namespace plov::vetro {

class RunInterrupted : public std::exception {
public:
    RunInterrupted() = default;
    // What was going on, as "interrupted during the scan of sales.json".
    explicit RunInterrupted(std::wstring message) : m_message(std::move(message)) {}

    const std::wstring& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return "interrupted"; }

private:
    std::wstring m_message = L"interrupted";
};

inline void StopIfInterrupted() {
    if (InterruptRequested()) throw RunInterrupted();
}

}  // namespace plov::vetro
