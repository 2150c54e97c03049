// The journal of a fix run, beside the repository: one JSON line before each fix with
// what it is about to remove, one after it with its result (format in docs/vetro.md).
// Every line is on disk before the program goes on.
#pragma once

#include "json.h"
#include "plugin_client.h"

#include <windows.h>

#include <optional>
#include <string>

namespace vetro::host {

class Journal {
public:
    // Opens the journal for appending, creating it if need be; raises a Failure.
    explicit Journal(std::wstring path);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    const std::wstring& path() const noexcept { return m_path; }

    void RecordRemoval(const std::wstring& fixName, const RemovalTarget& target);
    void RecordResult(const RemovalTarget& target, ResultCode result, const std::optional<std::wstring>& error);

private:
    void Append(const json::Value& entry);

    std::wstring m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The current time in UTC, as "2026-12-22T10:04:05.123Z".
std::string UtcTimestamp();

}  // namespace vetro::host
