// The journal file beside a repository: lines of JSON records, only ever appended to. It
// is the repository's history and the log of changes saved that its file may not hold yet
// (change_log.h says what the records mean). Opened for writing by one vetro at a time:
// holding it open is what makes a run the repository's only writer.
#pragma once

#include "json.h"

#include "file_io.h"

#include <optional>
#include <string>
#include <vector>

namespace vetro::console {

class Journal {
public:
    // Opens or creates the journal for reading and appending. Raises a Failure that names
    // the repository when another vetro holds it. A last line cut short by an append that
    // was interrupted is closed first, and a record says so, so that no record is ever
    // joined to it.
    static Journal ForWriting(std::wstring path, const std::wstring& repositoryName);
    // An existing journal, for reading only (also while a writer holds it); none when
    // there is no journal.
    static std::optional<Journal> ForReading(std::wstring path);

    Journal(Journal&&) = default;
    Journal& operator=(Journal&&) = default;
    // A journal this run created and wrote nothing to is taken away again.
    ~Journal();

    const std::wstring& path() const noexcept { return m_path; }

    // Every record in order. A last line without its line end (an append in progress, or
    // one a crash cut) is left out; any other line that is not a record raises a Failure
    // naming the line: the journal is damaged.
    std::vector<json::Value> ReadRecords();

    // Appends one record as a whole line, or nothing: a failed write is taken back. With
    // durable, the line is on disk before it returns. Raises a Failure with the reason.
    void Append(const json::Value& record, bool durable) { Append(std::vector<json::Value>{record}, durable); }
    // Appends the records as whole lines in one write: all of them, or none.
    void Append(const std::vector<json::Value>& records, bool durable);
    // On disk: every line appended so far.
    void Flush();

private:
    Journal(std::wstring path, platform::FileHandle file, bool writable);
    std::string ReadAll();
    // Writes the text at the end in one write, or nothing: a failed write is taken back.
    void AppendText(const std::string& text, bool durable);
    [[noreturn]] void Raise(DWORD error, const wchar_t* what) const;

    std::wstring m_path;
    platform::FileHandle m_file;
    bool m_writable = false;
    bool m_created = false;
    unsigned long long m_size = 0;
};

// The current time in UTC, as "2026-12-22T10:04:05.123Z".
std::string UtcTimestamp();

}  // namespace vetro::console
