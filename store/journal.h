// The journal file beside a repository: lines of JSON records, only ever appended to. It
// is the repository's history and the log of changes saved that its file may not hold yet
// (change_log.h says what the records mean). Opened for writing by one vetro at a time:
// holding it open is what makes a run the repository's only writer.
#pragma once

#include "json.h"

#include "file_io.h"

#include <functional>
#include <optional>
#include <string>

namespace plov::store {

class Journal {
public:
    // Opens or creates the journal for reading and appending. Raises a Failure of number
    // kErrJournalHeld that names the repository when another vetro holds it.
    static Journal ForWriting(std::wstring path, const std::wstring& repositoryName);
    // An existing journal, for reading only (also while a writer holds it); none when
    // there is no journal.
    static std::optional<Journal> ForReading(std::wstring path);

    Journal(Journal&&) = default;
    Journal& operator=(Journal&&) = default;
    // A journal this run created and wrote nothing to is taken away again.
    ~Journal();

    const std::wstring& path() const noexcept { return m_path; }
    // Whether this run made the file (there was no journal before).
    bool created() const noexcept { return m_created; }
    unsigned long long size() const noexcept { return m_size; }
    // For a reader: whether a writer holds the journal now (WriterHoldsLock).
    bool HeldByWriter() const noexcept { return WriterHoldsLock(m_file.get()); }

    // Hands every record to `take` in order, reading the file in pieces: what is held at a
    // time is one line. A last line without its line end (an append in progress, or one a
    // crash cut) is left out; any other line that is not a record raises a Failure of
    // number kErrJournalDamaged naming the line, and so does a file that is not a journal.
    void ReadRecords(const std::function<void(const json::Value& record)>& take);

    // For the writer, once the journal was read and found sound: a last line cut short by
    // an append that was interrupted is closed, and a "cut" record says so, so that no
    // record is ever joined to it.
    void CloseCutLine();

    // Appends one record as a whole line, or nothing: a failed write is taken back. The line
    // is in the file when it returns (it outlives the process); with durable, it is on disk
    // (it outlives the system). Raises a Failure with the reason.
    void Append(const json::Value& record, bool durable) { Append(std::vector<json::Value>{record}, durable); }
    // Appends the records as whole lines in one write: all of them, or none.
    void Append(const std::vector<json::Value>& records, bool durable);
    // The same for records already laid out as lines, each ending in its line break.
    void AppendLines(const std::string& lines, bool durable) { AppendText(lines, durable); }
    // On disk: every line appended so far.
    void Flush();
    // Bytes known to be on disk.
    unsigned long long flushedSize() const noexcept { return m_flushed; }
    // For a test of a power cut: the journal as the disk would hold it after one, cut back
    // to its last flushed length.
    void CutToFlushed() noexcept;

    // For the writer, with nothing unsettled: the history is copied to `archive` (replacing
    // an older archive), on disk there, and the journal begins again with `head`. Without
    // an archive, the journal only begins again (the head of an archive made before).
    void StartAgain(const std::optional<std::wstring>& archive, const std::vector<json::Value>& head);

private:
    Journal(std::wstring path, FileHandle file, bool writable);
    void CopyTo(const std::wstring& archive);
    // Writes the text at the end in one write, or nothing: a failed write is taken back.
    void AppendText(const std::string& text, bool durable);
    [[noreturn]] void Raise(DWORD error, const wchar_t* what) const;

    std::wstring m_path;
    FileHandle m_file;
    bool m_writable = false;
    bool m_created = false;
    unsigned long long m_size = 0;
    unsigned long long m_flushed = 0;
    // Where the file pointer is, as the last append left it; unknown after anything else
    // that moves it (a read, a cut, a failed append).
    static constexpr unsigned long long kPointerUnknown = ~0ull;
    unsigned long long m_pointer = kPointerUnknown;
    // Bytes of a last line without its line end, found by ReadRecords.
    size_t m_cutBytes = 0;
};

// The current time in UTC, as "2026-12-22T10:04:05.123Z".
std::string UtcTimestamp();

}  // namespace plov::store
