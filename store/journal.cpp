#include "journal.h"

#include "file_identity.h"
#include "file_io.h"
#include "store_failure.h"
#include "test_points.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace plov::store {

namespace {

constexpr size_t kReadPiece = size_t(1) << 20;
// No record of vetro's comes near it (a record holds a few texts of at most 64 KiB each,
// escaped); a line that runs on past it is not a record, and reading it stops there.
constexpr size_t kLongestLine = size_t(16) << 20;

bool IsCutRecord(const json::Value& record) {
    const json::Value* event = record.Find("event");
    return event && event->is(json::Value::Kind::String) && event->text() == "cut";
}

std::string CutLine(size_t bytes) {
    json::Value record = json::Value::Object();
    record.Set("time", json::Value::String(UtcTimestamp()));
    record.Set("event", json::Value::String("cut"));
    record.Set("bytes", json::Value::Number(static_cast<long long>(bytes)));
    return "\n" + json::Write(record, json::Layout::OneLine) + "\n";
}

}  // namespace

std::string UtcTimestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ", made digit by digit: a fix writes three.
    std::string text = "0000-00-00T00:00:00.000Z";
    auto put = [&text](size_t at, unsigned value, size_t digits) {
        for (size_t i = digits; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, now.wYear, 4);
    put(5, now.wMonth, 2);
    put(8, now.wDay, 2);
    put(11, now.wHour, 2);
    put(14, now.wMinute, 2);
    put(17, now.wSecond, 2);
    put(20, now.wMilliseconds, 3);
    return text;
}

Journal::Journal(std::wstring path, FileHandle file, bool writable)
    : m_path(std::move(path)), m_file(std::move(file)), m_writable(writable) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_file.get(), &size)) Raise(GetLastError(), L"read");
    m_size = static_cast<unsigned long long>(size.QuadPart);
    m_flushed = m_size;
}

void Journal::Raise(DWORD error, const wchar_t* what) const {
    RaiseFileFailure(error, std::wstring(L"Cannot ") + what + L" the journal " + m_path);
}

Journal::~Journal() {
    if (!m_created || m_size != 0 || !m_file.valid()) return;
    m_file.Close();
    DeleteFileW(m_path.c_str());
}

Journal Journal::ForWriting(std::wstring path, const std::wstring& repositoryName) {
    auto held = [&] {
        return Failure(kErrJournalHeld, L"vetro",
                       L"Another vetro is changing " + repositoryName + L" (it holds the journal " + path +
                           L"); nothing was done: run again when it has finished");
    };
    // A writer that had the journal before may have taken it away (an empty one it made)
    // between this open and this lock: the name must still lead to the file locked.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool created = false;
        FileHandle file = OpenJournalFile(path, true, path.substr(0, path.size() - std::wcslen(L".journal")), &created);
        if (!file.valid()) {
            DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) throw held();
            // Wine gives a read-only file system (EROFS) as access denied too.
            if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
                throw Failure(HRESULT_FROM_WIN32(error), L"vetro",
                              L"Cannot write the journal " + path + L" of " + repositoryName +
                                  L": this user may not write it or its folder, or the file system there is mounted "
                                  L"read-only; nothing was done, and the file is kept as it is (vetro scan " +
                                  repositoryName + L" reads it without writing). Let this user write there, or copy the "
                                  L"file to a place that can be written, then run again");
            RaiseFileFailure(error, L"Cannot open the journal " + path);
        }
        // The one-writer rule rests on the writer's lock (LockAsWriter): a share mode is kept
        // by one Wine server only, so a vetro of another Wine prefix (another Unix user,
        // another CI agent on a shared folder) would open the journal freely.
        // A reader asking whether a writer is at work holds the lock for an instant
        // (WriterHoldsLock): a lock refused is asked for again a few times before it counts.
        bool lockTaken = LockAsWriter(file.get());
        for (int retry = 0; !lockTaken && retry < 10 && GetLastError() == ERROR_LOCK_VIOLATION; ++retry) {
            Sleep(5);
            lockTaken = LockAsWriter(file.get());
        }
        if (!lockTaken) {
            const DWORD error = GetLastError();
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING || error == ERROR_SHARING_VIOLATION) throw held();
            RaiseFileFailure(error, L"Cannot lock the journal " + path);
        }
        const std::optional<FileIdentity> named = IdentityOf(path), locked = IdentityOf(file.get());
        if (!named || !locked || !(*named == *locked)) continue;
        // A journal others may write, or another user's, beside a file they may not write:
        // its records could make vetro remove sound items, as a configuration others may
        // write could make a program run what they chose. Refused untouched.
        const std::wstring repositoryPath = path.substr(0, path.size() - std::wcslen(L".journal"));
        switch (OtherWriterOf(path, repositoryPath)) {
        case OtherWriter::None:
            break;
        case OtherWriter::Everyone:
            throw Failure(kErrCannotChange, L"vetro",
                          L"The journal " + path + L" may be written by every user, but " + repositoryName +
                              L" may not: records others wrote could make vetro remove sound items; nothing was done, "
                              L"and the file and its journal are kept as they are. Let only its owner write the journal "
                              L"(chmod go-w), then run again");
        case OtherWriter::AnotherUser:
            throw Failure(kErrCannotChange, L"vetro",
                          L"The journal " + path + L" belongs to another user than you and, as far as the system tells, than the owner of " +
                              repositoryName + L": records that user wrote could make vetro remove sound items; nothing was done, and the "
                              L"file and its journal are kept as they are. If you trust it, give it to the file's owner "
                              L"(chown) or make it yours (a copy of your own under its name); else move it away. Then run "
                              L"again");
        }
        Journal journal(std::move(path), std::move(file), true);
        journal.m_created = created;
        return journal;
    }
    throw held();
}

std::optional<Journal> Journal::ForReading(std::wstring path) {
    FileHandle file = OpenJournalFile(path, false, std::wstring());
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        RaiseFileFailure(error, L"Cannot read the journal " + path);
    }
    return Journal(std::move(path), std::move(file), false);
}

void Journal::ReadRecords(const std::function<void(const json::Value& record)>& take, unsigned long long from) {
    m_pointer = kPointerUnknown;
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(from);
    if (!SetFilePointerEx(m_file.get(), start, nullptr, FILE_BEGIN)) Raise(GetLastError(), L"read");
    auto damaged = [&](size_t line, const std::wstring& why) {
        throw Failure(kErrJournalDamaged, L"vetro",
                      L"The journal " + m_path + L" is damaged: line " + std::to_wstring(line) + L" is not a record (" + why +
                          L"); nothing was done, and the file and its journal are kept as they are. Mend that line, or "
                          L"move the journal away (what it saved that the file does not hold yet is then lost), then run "
                          L"again");
    };
    std::string pending;  // the part of a line read so far
    std::vector<char> buffer(kReadPiece);
    unsigned long long read = 0;
    size_t line = 0;
    size_t damagedLine = 0;  // 0: none
    std::wstring damage;
    auto takeLine = [&](std::string_view content) {
        ++line;
        if (content.find_first_not_of(" \t\r") == std::string_view::npos) return;
        json::Value record;
        bool parsed = true;
        try {
            record = json::Parse(content);
        } catch (const json::ParseError& error) {
            parsed = false;
            damage = text::FromUtf8(error.what());
        }
        if (parsed && !record.is(json::Value::Kind::Object)) {
            parsed = false;
            damage = L"not a JSON object";
        }
        if (damagedLine != 0) {
            // Only a line closed as cut may fail to be a record.
            if (!parsed || !IsCutRecord(record)) damaged(damagedLine, damage);
            damagedLine = 0;
        }
        if (!parsed) {
            damagedLine = line;
            return;
        }
        take(record);
    };
    // Held of a line: at most kLongestLine bytes.
    auto tooLong = [&] {
        damaged(line + 1, L"it runs on for more than " + std::to_wstring(kLongestLine) +
                              L" bytes without a line end, longer than any record");
    };
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(m_file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr)) Raise(GetLastError(), L"read");
        if (done == 0) break;
        read += done;
        size_t from = 0;
        for (size_t at = 0; at < done; ++at) {
            if (buffer[at] != '\n') continue;
            if (pending.size() + (at - from) > kLongestLine) tooLong();
            if (pending.empty()) {
                takeLine(std::string_view(buffer.data() + from, at - from));
            } else {
                pending.append(buffer.data() + from, at - from);
                takeLine(pending);
                pending.clear();
            }
            from = at + 1;
        }
        if (pending.size() + (done - from) > kLongestLine) tooLong();
        pending.append(buffer.data() + from, done - from);
    }
    if (damagedLine != 0) damaged(damagedLine, damage);
    // A line an append was cutting short is the start of a record; anything else there is
    // not this program's journal.
    if (!pending.empty() && pending.front() != '{')
        damaged(line + 1, L"a last line that is not the start of a record: this is not a journal of vetro");
    if (m_writable && from == 0) {
        m_size = read;
        m_flushed = std::min(m_flushed, m_size);
        m_cutBytes = pending.size();
    }
}

bool Journal::ReadLinesBackward(const std::function<bool(std::string_view line, unsigned long long at)>& take) {
    m_pointer = kPointerUnknown;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_file.get(), &size)) Raise(GetLastError(), L"read");
    unsigned long long start = static_cast<unsigned long long>(size.QuadPart);
    // The bytes from `start` on not yet handed over; the first search drops the last line
    // without its line end.
    std::string held;
    bool lastLineDropped = false;
    std::vector<char> piece;
    for (;;) {
        const size_t lineEnd = held.rfind('\n');
        if (lineEnd != std::string::npos || start == 0) {
            if (!lastLineDropped) {
                lastLineDropped = true;
                held.resize(lineEnd == std::string::npos ? 0 : lineEnd);
                continue;
            }
            const size_t lineStart = lineEnd == std::string::npos ? 0 : lineEnd + 1;
            if (!take(std::string_view(held).substr(lineStart), start + lineStart)) return true;
            if (lineEnd == std::string::npos) return true;
            held.resize(lineEnd);
            continue;
        }
        if (held.size() > kLongestLine) return false;
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(kReadPiece, start));
        start -= want;
        piece.resize(want);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(start);
        DWORD done = 0;
        if (!SetFilePointerEx(m_file.get(), at, nullptr, FILE_BEGIN) ||
            !ReadFile(m_file.get(), piece.data(), static_cast<DWORD>(want), &done, nullptr))
            Raise(GetLastError(), L"read");
        if (done != want) Raise(ERROR_HANDLE_EOF, L"read");
        held.insert(held.begin(), piece.begin(), piece.end());
    }
}

std::optional<std::string> Journal::FirstLine(size_t limit) {
    m_pointer = kPointerUnknown;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(m_file.get(), start, nullptr, FILE_BEGIN)) Raise(GetLastError(), L"read");
    std::string line;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(m_file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr)) Raise(GetLastError(), L"read");
        const char* end = std::find(buffer.data(), buffer.data() + done, '\n');
        line.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
        if (line.size() > limit) return std::nullopt;
        if (done == 0 || end != buffer.data() + done) return line;
    }
}

void Journal::CloseCutLine() {
    if (m_cutBytes == 0) return;
    AppendText(CutLine(m_cutBytes), true);
    m_cutBytes = 0;
}

void Journal::Append(const std::vector<json::Value>& records, bool durable) {
    if (records.empty()) return;
    std::string lines;
    for (const json::Value& record : records) lines += json::Write(record, json::Layout::OneLine) + "\n";
    AppendText(lines, durable);
}

void Journal::AppendText(const std::string& line, bool durable) {
    // The line is written where the file pointer is, at the end: a positioned write
    // (WriteFile with an OVERLAPPED offset) costs a round trip to the Wine server each time.
    // The pointer is moved there only when something other than an append moved it: every
    // fix appends, and each move is a system call of its own.
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(m_size);
    if (m_pointer != m_size) {
        m_pointer = kPointerUnknown;
        if (!SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN)) Raise(GetLastError(), L"write");
        m_pointer = m_size;
    }
    auto takeBack = [&] {
        m_pointer = kPointerUnknown;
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
        WriteFile(m_file.get(), line.data(), half, &written, nullptr);
        FlushFileBuffers(m_file.get());
        CrashNow();
    }
    BOOL wrote = WriteFile(m_file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (!wrote || written != line.size()) {
        // A short write without an error is a full disk.
        DWORD error = wrote ? ERROR_DISK_FULL : WriteError(GetLastError());
        takeBack();
        Raise(error, L"write");
    }
    m_size += line.size();
    m_pointer = m_size;
    if (durable) Flush();
}

void Journal::Flush() {
    if (m_flushed == m_size) return;
    if (!FlushFileBuffers(m_file.get())) Raise(WriteError(GetLastError()), L"write");
    m_flushed = m_size;
}

void Journal::CutToFlushed() noexcept {
    m_pointer = kPointerUnknown;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(m_flushed);
    if (SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN)) SetEndOfFile(m_file.get());
    FlushFileBuffers(m_file.get());
}

void Journal::StartAgain(const std::optional<std::wstring>& archive) {
    LARGE_INTEGER start{};
    if (archive) CopyTo(*archive);
    if (!SetFilePointerEx(m_file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file.get())) Raise(GetLastError(), L"write");
    m_pointer = kPointerUnknown;
    m_size = 0;
    m_flushed = 0;
    ReachPoint("archive-cut");
    if (PowerCutAt("archive-cut")) {
        FlushFileBuffers(m_file.get());
        CrashNow();
    }
}

void Journal::CopyTo(const std::wstring& archive) {
    // The archive is written whole and on disk before the journal is cut: a crash in
    // between leaves the history in both. It is staged beside its name and put there in
    // one rename, so that an older archive stays whole until the new one is, and a link
    // or file planted under the name is replaced, never written through. It holds what the
    // journal holds, and gets the journal's security.
    StagedReplacement copy(archive, m_path);
    m_pointer = kPointerUnknown;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(m_file.get(), start, nullptr, FILE_BEGIN)) Raise(GetLastError(), L"read");
    std::vector<char> buffer(kReadPiece);
    for (unsigned long long copied = 0; copied < m_size;) {
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(std::min<unsigned long long>(buffer.size(), m_size - copied));
        if (!ReadFile(m_file.get(), buffer.data(), want, &done, nullptr)) Raise(GetLastError(), L"read");
        if (done == 0) break;
        copy.Write(buffer.data(), done);
        copied += done;
    }
    copy.Finish();
    ReachPoint("archive-staged");
    copy.Commit();
    // From here the history is whole in the archive; a run that ends before the head is
    // written whole leaves the journal empty or holding part of it, and the next writer
    // writes the head again from the archive.
    ReachPoint("archive-written");
}

}  // namespace plov::store
