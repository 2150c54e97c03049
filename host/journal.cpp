/*
 * Turns each event into a JSON object and appends it as one line to a file held open for the
 * journal's lifetime. RecordRemoval and RecordResult build an entry and pass it to Append, which
 * returns only after the line is written and flushed. A removal recorded before its fix starts is
 * therefore still on disk if the program dies during the fix.
 */
#include "journal.h"

#include "report.h"

#include <cstdio>

namespace vetro::host {

namespace {

[[noreturn]] void RaiseJournalFailure(const std::wstring& path) {
    // Read before anything else, since building the message makes calls that can overwrite the
    // thread's last error.
    DWORD error = GetLastError();
    HRESULT hr = HRESULT_FROM_WIN32(error);
    throw Failure(hr, L"vetro", L"Cannot write the journal " + path + L": " + SystemMessage(hr));
}

json::Value Entry(const char* event) {
    json::Value entry = json::Value::Object();
    entry.Set("time", json::Value::String(UtcTimestamp()));
    entry.Set("event", json::Value::String(event));
    return entry;
}

}  // namespace

std::string UtcTimestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    // The text takes 24 characters and a terminating null, so 32 is enough.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

Journal::Journal(std::wstring path) : m_path(std::move(path)) {
    // Append access without general write access puts each write at the end of the file, and
    // OPEN_ALWAYS keeps the lines already there. Others may read the file meanwhile but not open
    // it for writing.
    m_file = CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (m_file == INVALID_HANDLE_VALUE) RaiseJournalFailure(m_path);
}

Journal::~Journal() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

void Journal::Append(const json::Value& entry) {
    std::string line = json::Write(entry, json::Layout::OneLine) + "\n";
    DWORD written = 0;
    if (!WriteFile(m_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written != line.size() ||
        !FlushFileBuffers(m_file))
        RaiseJournalFailure(m_path);
}

void Journal::RecordRemoval(const std::wstring& fixName, const RemovalTarget& target) {
    json::Value entry = Entry("remove");
    entry.Set("fix", json::Value::String(json::ToUtf8(fixName)));
    SetTargetMembers(entry, target);
    Append(entry);
}

void Journal::RecordResult(const RemovalTarget& target, ResultCode result, const std::optional<std::wstring>& error) {
    json::Value entry = Entry("result");
    entry.Set("holder", json::Value::String(json::ToUtf8(target.holderId)));
    entry.Set("position", json::Value::Number(target.position));
    entry.Set("result", json::Value::Number(result));
    entry.Set("outcome", json::Value::String(json::ToUtf8(FixResultText(result))));
    if (error) entry.Set("error", json::Value::String(json::ToUtf8(*error)));
    Append(entry);
}

}  // namespace vetro::host
