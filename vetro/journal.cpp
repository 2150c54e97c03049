/*
 * Keeps a file of JSON records, one to a line, that grows only at its end. ForWriting opens or
 * creates it, reads it once to set m_size and closes a torn last line; ForReading opens an
 * existing one without changing it. Append turns records into lines and hands them to AppendText,
 * which writes at m_size and cuts the file back to that length if the write fails. ReadRecords
 * parses the lines and accepts a broken one only when a cut record comes next.
 */
#include "journal.h"

#include "file_identity.h"
#include "test_points.h"

#include <cstdio>
#include <cwchar>

namespace vetro::console {

namespace {

json::Value CutRecord(size_t bytes) {
    json::Value record = json::Value::Object();
    record.Set("time", json::Value::String(UtcTimestamp()));
    record.Set("event", json::Value::String("cut"));
    record.Set("bytes", json::Value::Number(static_cast<long long>(bytes)));
    return record;
}

bool IsCutRecord(const json::Value& record) {
    const json::Value* event = record.Find("event");
    return event && event->is(json::Value::Kind::String) && event->text() == "cut";
}

}  // namespace

std::string UtcTimestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

Journal::Journal(std::wstring path, platform::FileHandle file, bool writable)
    : m_path(std::move(path)), m_file(std::move(file)), m_writable(writable) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_file.get(), &size)) Raise(GetLastError(), L"read");
    m_size = static_cast<unsigned long long>(size.QuadPart);
}

void Journal::Raise(DWORD error, const wchar_t* what) const {
    platform::RaiseFileFailure(error, std::wstring(L"Cannot ") + what + L" the journal " + m_path);
}

Journal::~Journal() {
    // Moving a Journal copies m_created and m_size, so the handle test is what shows that this
    // object still has the file. The handle is closed first because an open one can keep the file
    // from being deleted.
    if (!m_created || m_size != 0 || !m_file.valid()) return;
    m_file.Close();
    DeleteFileW(m_path.c_str());
}

Journal Journal::ForWriting(std::wstring path, const std::wstring& repositoryName) {
    bool created = false;
    // The path must end in .journal: that length is taken off without a check, so a.db.journal
    // gives a.db.
    platform::FileHandle file = OpenJournalFile(path, true, path.substr(0, path.size() - std::wcslen(L".journal")), &created);
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            throw Failure(HRESULT_FROM_WIN32(error), L"vetro",
                          L"Another vetro is changing " + repositoryName + L" (it holds the journal " + path +
                              L"); nothing was done: run again when it has finished");
        platform::RaiseFileFailure(error, L"Cannot open the journal " + path);
    }
    Journal journal(std::move(path), std::move(file), true);
    journal.m_created = created;
    std::string text = journal.ReadAll();
    if (!text.empty() && text.back() != '\n') {
        // Counts the bytes after the last line break, or the whole text when there is none. Ten
        // bytes with the last break at index 5 give 10 - 6 = 4.
        size_t cut = text.size() - (text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        // The leading line break ends the torn line and the cut record follows it in the same
        // write, which is the pair ReadRecords looks for.
        journal.AppendText("\n" + json::Write(CutRecord(cut), json::Layout::OneLine) + "\n", true);
    }
    return journal;
}

std::optional<Journal> Journal::ForReading(std::wstring path) {
    platform::FileHandle file = OpenJournalFile(path, false, std::wstring());
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        platform::RaiseFileFailure(error, L"Cannot read the journal " + path);
    }
    return Journal(std::move(path), std::move(file), false);
}

std::string Journal::ReadAll() {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(m_file.get(), start, nullptr, FILE_BEGIN)) Raise(GetLastError(), L"read");
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(m_file.get(), buffer, sizeof buffer, &done, nullptr)) Raise(GetLastError(), L"read");
        if (done == 0) break;
        text.append(buffer, done);
    }
    if (m_writable) m_size = text.size();
    return text;
}

std::vector<json::Value> Journal::ReadRecords() {
    const std::string text = ReadAll();
    std::vector<json::Value> records;
    size_t line = 0;
    size_t damagedLine = 0;  // 0: none
    std::string damage;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written, or cut by a crash
        ++line;
        std::string_view content(text.data() + start, end - start);
        start = end + 1;
        // Blank lines are skipped but already counted, so an error gives the line's true place in
        // the file.
        if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        json::Value record;
        bool parsed = true;
        try {
            record = json::Parse(content);
        } catch (const json::ParseError& error) {
            parsed = false;
            damage = error.what();
        }
        if (parsed && !record.is(json::Value::Kind::Object)) {
            parsed = false;
            damage = "not a JSON object";
        }
        // Take a good record, a torn line and a cut record: damagedLine becomes 2, the third line
        // clears it, and the first and third are returned. Any other record or broken line after
        // the torn one, or the end of the text, leaves it at 2 and raises the Failure below.
        if (damagedLine != 0) {
            // Only a line closed as cut may fail to be a record.
            if (!parsed || !IsCutRecord(record)) break;
            damagedLine = 0;
        }
        if (!parsed) {
            damagedLine = line;
            continue;
        }
        records.push_back(std::move(record));
    }
    if (damagedLine != 0)
        throw Failure(HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), L"vetro",
                      L"The journal " + m_path + L" is damaged: line " + std::to_wstring(damagedLine) +
                          L" is not a record (" + json::FromUtf8(damage) + L"); nothing was done");
    return records;
}

void Journal::Append(const std::vector<json::Value>& records, bool durable) {
    if (records.empty()) return;
    std::string lines;
    // Each record must stay on one line, because ReadRecords splits the text at line breaks.
    for (const json::Value& record : records) lines += json::Write(record, json::Layout::OneLine) + "\n";
    AppendText(lines, durable);
}

void Journal::AppendText(const std::string& line, bool durable) {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(m_size);
    if (!SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN)) Raise(GetLastError(), L"write");
    // Cuts off whatever part of the text reached the file. m_size has not moved yet, so the next
    // append starts at the same place.
    auto takeBack = [&] {
        SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN);
        SetEndOfFile(m_file.get());
    };
    DWORD written = 0;
    const DWORD half = static_cast<DWORD>(line.size() / 2);
    if (WriteFailsAt("journal")) {
        WriteFile(m_file.get(), line.data(), half, &written, nullptr);
        takeBack();
        Raise(ERROR_DISK_FULL, L"write");
    }
    if (CrashesAt("journal-half")) {
        // Unlike the failed write above, the half stays and is flushed, so the next ForWriting
        // finds a torn line to close.
        WriteFile(m_file.get(), line.data(), half, &written, nullptr);
        FlushFileBuffers(m_file.get());
        CrashNow();
    }
    BOOL wrote = WriteFile(m_file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (!wrote || written != line.size()) {
        // A short write without an error is a full disk.
        DWORD error = wrote ? ERROR_DISK_FULL : GetLastError();
        takeBack();
        Raise(error, L"write");
    }
    m_size += line.size();
    if (durable) Flush();
}

void Journal::Flush() {
    // Covers the whole file, so lines appended earlier without durable reach the disk too.
    if (!FlushFileBuffers(m_file.get())) Raise(GetLastError(), L"write");
}

}  // namespace vetro::console
