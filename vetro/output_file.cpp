/*
 * Stages a replacement for an output file and hands out temporary files for text that waits its
 * turn. The constructor settles the target and opens the staging, Write fills it, and Commit
 * finishes it and swaps it in; failures raised on the way are rethrown under the path the caller
 * gave. The temporary files are separate: the caller writes to the handle, then ReadFromStart
 * rewinds it and feeds a sink.
 */
#include "output_file.h"

#include "file_identity.h"

#include <windows.h>

#include <atomic>

namespace plov::vetro {

namespace {

// The name the staged file goes beside: the file a link leads to, so that the link stays.
std::wstring TargetOf(const std::wstring& path) {
    const std::wstring exact = store::ExactPath(path);
    // With no readable attributes, as when nothing is there yet, there is no link to follow.
    if (GetFileAttributesW(exact.c_str()) == INVALID_FILE_ATTRIBUTES) return exact;
    return store::FinalPathOf(exact);
}

}  // namespace

OutputFile::OutputFile(std::wstring path, std::wstring what) : m_path(std::move(path)), m_what(std::move(what)) {
    try {
        const std::wstring target = TargetOf(m_path);
        store::RemoveStagedFilesLeftBeside(target, false);
        m_staged = std::make_unique<store::StagedReplacement>(target);
    } catch (const Failure& failure) {
        Raise(failure);
    }
}

void OutputFile::Raise(const Failure& failure) const {
    const long number = failure.number();
    // 0x80070005 carries the Win32 facility and yields 5, access denied; a number of another
    // facility has no Win32 code to explain, so the general failure stands in.
    const DWORD error = HRESULT_FACILITY(number) == FACILITY_WIN32 ? HRESULT_CODE(number) : ERROR_GEN_FAILURE;
    throw Failure(number, L"vetro", L"Cannot write " + m_what + L" " + m_path + L": " + Win32Reason(error));
}

void OutputFile::Write(std::string_view text) {
    try {
        m_staged->Write(text);
    } catch (const Failure& failure) {
        Raise(failure);
    }
}

void OutputFile::Commit() {
    try {
        m_staged->Finish();
        m_staged->Commit();
    } catch (const Failure& failure) {
        Raise(failure);
    }
}

store::FileHandle TemporaryFile(const wchar_t* what) {
    static std::atomic<unsigned> counter{0};
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) store::RaiseFileFailure(GetLastError(), L"Cannot find the folder for temporary files");
    // The process id keeps two processes apart, and the atomic counter two threads of one process.
    const std::wstring path = std::wstring(folder, length) + L"vetro-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L"-" + what + L".txt";
    store::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file.valid()) store::RaiseFileFailure(GetLastError(), L"Cannot create the temporary file " + path);
    return file;
}

void ReadFromStart(const store::FileHandle& file, const std::function<void(std::string_view)>& sink) {
    // Writing left the file pointer after the last byte, so reading from there would find nothing.
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN))
        store::RaiseFileFailure(GetLastError(), L"Cannot read a temporary file");
    std::string piece(1u << 16, '\0');
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr))
            store::RaiseFileFailure(GetLastError(), L"Cannot read a temporary file");
        // A successful read of zero bytes is the end of the file.
        if (read == 0) return;
        // The view is good only during the call: the next read overwrites the buffer.
        sink(std::string_view(piece.data(), read));
    }
}

}  // namespace plov::vetro
