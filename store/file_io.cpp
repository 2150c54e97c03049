#include "file_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vetro::store {

namespace {

constexpr uint32_t kPrime1 = 2654435761u, kPrime2 = 2246822519u, kPrime3 = 3266489917u;

uint32_t RotateLeft(uint32_t value, int bits) noexcept { return (value << bits) | (value >> (32 - bits)); }

uint32_t ReadWord(const unsigned char* bytes) noexcept {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint32_t Avalanche(uint32_t value) noexcept {
    value ^= value >> 15;
    value *= kPrime2;
    value ^= value >> 13;
    value *= kPrime3;
    value ^= value >> 16;
    return value;
}

constexpr size_t kWriteChunk = size_t(1) << 20;

}  // namespace

std::wstring Win32Reason(DWORD error) {
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return L"disk full";
    std::wstring reason = SystemMessage(HRESULT_FROM_WIN32(error));
    while (!reason.empty() && (reason.back() == L'.' || reason.back() == L'\n' || reason.back() == L'\r'))
        reason.pop_back();
    return reason.empty() ? L"error " + std::to_wstring(error) : reason;
}

void RaiseFileFailure(DWORD error, const std::wstring& message) {
    throw Failure(HRESULT_FROM_WIN32(error), L"Repository", message + L": " + Win32Reason(error));
}

std::string ContentId::Text() const {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(hash));
    return text;
}

bool ContentId::FromText(std::string_view text, ContentId& id) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != 16) return false;
    uint64_t size = 0, hash = 0;
    for (char c : text.substr(0, colon)) {
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return false;
        size = size * 10 + static_cast<uint64_t>(c - '0');
    }
    for (char c : text.substr(colon + 1)) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        hash = hash << 4 | static_cast<uint64_t>(digit);
    }
    id = {size, hash};
    return true;
}

void ContentHasher::Block(const unsigned char* block) noexcept {
    for (int lane = 0; lane < 4; ++lane)
        m_lanes[lane] = RotateLeft(m_lanes[lane] + ReadWord(block + 4 * lane) * kPrime2, 13) * kPrime1;
}

void ContentHasher::Add(const char* data, size_t size) noexcept {
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    m_size += size;
    if (m_pendingSize > 0) {
        size_t take = std::min(size, sizeof m_pending - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, bytes, take);
        m_pendingSize += take;
        bytes += take;
        size -= take;
        if (m_pendingSize < sizeof m_pending) return;
        Block(m_pending);
        m_pendingSize = 0;
    }
    for (; size >= 16; bytes += 16, size -= 16) Block(bytes);
    std::memcpy(m_pending, bytes, size);
    m_pendingSize = size;
}

ContentId ContentHasher::Finish() const noexcept {
    uint32_t high = RotateLeft(m_lanes[0], 1) + RotateLeft(m_lanes[1], 7);
    uint32_t low = RotateLeft(m_lanes[2], 12) + RotateLeft(m_lanes[3], 18);
    high += static_cast<uint32_t>(m_size);
    low += static_cast<uint32_t>(m_size >> 32) ^ kPrime3;
    for (size_t i = 0; i < m_pendingSize; ++i) {
        high = RotateLeft(high + m_pending[i] * kPrime1, 11) * kPrime2;
        low = RotateLeft(low ^ (m_pending[i] * kPrime3), 17) * kPrime1;
    }
    high = Avalanche(high ^ low * kPrime1);
    low = Avalanche(low ^ high);
    return {m_size, uint64_t(high) << 32 | low};
}

ContentId IdentifyContent(std::string_view text) noexcept {
    ContentHasher hasher;
    hasher.Add(text);
    return hasher.Finish();
}

std::wstring FinalPathOf(const std::wstring& path) {
    FileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) RaiseFileFailure(GetLastError(), L"Cannot open " + path);
    std::vector<wchar_t> name(MAX_PATH + 1);
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) RaiseFileFailure(GetLastError(), L"Cannot find the file " + path + L" leads to");
        if (length < name.size()) return std::wstring(name.data(), length);
        name.resize(length + 1);
    }
}

StagedReplacement::StagedReplacement(std::wstring target) : m_target(std::move(target)) {
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t unique[64];
        std::swprintf(unique, 64, L".%lx-%lx-%lx", GetCurrentProcessId(), static_cast<unsigned long>(InterlockedIncrement(&counter)),
                      GetTickCount());
        std::wstring staging = m_target + unique + kStagingSuffix;
        // CREATE_NEW: a file, or a link, already under that name is never opened.
        m_file = FileHandle(CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (m_file.valid()) {
            m_staging = std::move(staging);
            m_buffer.reserve(kWriteChunk);
            return;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            RaiseFileFailure(error, L"Cannot create a new file beside " + m_target);
    }
    RaiseFileFailure(ERROR_FILE_EXISTS, L"Cannot create a new file beside " + m_target);
}

StagedReplacement::~StagedReplacement() {
    m_file.Close();
    if (!m_committed && !m_staging.empty()) DeleteFileW(m_staging.c_str());
}

void StagedReplacement::WriteOut(const char* data, size_t size) {
    for (size_t written = 0; written < size;) {
        DWORD done = 0;
        if (!WriteFile(m_file.get(), data + written, static_cast<DWORD>(std::min<size_t>(size - written, kWriteChunk)), &done,
                       nullptr))
            RaiseFileFailure(GetLastError(), L"Cannot write " + m_staging);
        if (done == 0) RaiseFileFailure(ERROR_DISK_FULL, L"Cannot write " + m_staging);
        written += done;
    }
}

void StagedReplacement::Flush() {
    WriteOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void StagedReplacement::Write(const char* data, size_t size) {
    m_hasher.Add(data, size);
    if (m_buffer.size() + size > kWriteChunk) Flush();
    // A piece as large as the buffer goes out as it is.
    if (size >= kWriteChunk) WriteOut(data, size);
    else m_buffer.append(data, size);
}

ContentId StagedReplacement::Finish() {
    Flush();
    // On disk before it takes the target's place.
    if (!FlushFileBuffers(m_file.get()) || !m_file.Close()) RaiseFileFailure(GetLastError(), L"Cannot write " + m_staging);
    return m_hasher.Finish();
}

void StagedReplacement::Commit() {
    // ReplaceFileW keeps the replaced file's attributes and security; it is given the
    // final path, never a link, which it would replace by a file.
    DWORD attributes = GetFileAttributesW(m_target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // A new file: nothing to keep, and nothing there to replace.
        if (!MoveFileExW(m_staging.c_str(), m_target.c_str(), MOVEFILE_WRITE_THROUGH))
            RaiseFileFailure(GetLastError(), L"Cannot create " + m_target);
        m_committed = true;
        return;
    }
    if (!ReplaceFileW(m_target.c_str(), m_staging.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        RaiseFileFailure(GetLastError(), L"Cannot put the new content in the place of " + m_target);
    m_committed = true;
    // Where the system's replace does not carry the attributes over (Wine's does not), the
    // ones it can set are set again.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        DWORD now = GetFileAttributesW(m_target.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && (now & kKept) != (attributes & kKept))
            SetFileAttributesW(m_target.c_str(), (now & ~kKept) | (attributes & kKept));
    }
}

}  // namespace vetro::store
