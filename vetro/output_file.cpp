#include "output_file.h"

#include "file_identity.h"

#include <windows.h>

namespace plov::vetro {

namespace {

// The name the staged file goes beside: the file a link leads to, so that the link stays.
std::wstring TargetOf(const std::wstring& path) {
    const std::wstring exact = store::ExactPath(path);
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
    const DWORD error = HRESULT_FACILITY(number) == FACILITY_WIN32 ? HRESULT_CODE(number) : ERROR_GEN_FAILURE;
    throw Failure(number, L"vetro", L"Cannot write " + m_what + L" " + m_path + L": " + store::Win32Reason(error));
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

}  // namespace plov::vetro
