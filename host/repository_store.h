// Where the repository of a run comes from and goes back to: a repository file, or the
// sample built into the program (changed in memory only).
#pragma once

#include "failure.h"
#include "metadata_standin.h"
#include "repository.h"

#include <memory>
#include <optional>
#include <string>

namespace vetro::host {

class RepositoryStore {
public:
    static RepositoryStore File(std::wstring path);
    static RepositoryStore BuiltInSample();

    // The file as the user named it, or "the built-in sample".
    const std::wstring& name() const noexcept { return m_name; }
    bool isFile() const noexcept { return !m_path.empty(); }
    // Beside the repository file; none for the built-in sample.
    std::optional<std::wstring> journalPath() const;

    // Raises RepositoryFileError.
    platform::Repository Load() const;
    // Raises a Failure naming the file and the reason.
    void Save(const platform::Repository& repository);

private:
    RepositoryStore(std::wstring path, std::wstring name, std::string text)
        : m_path(std::move(path)), m_name(std::move(name)), m_text(std::move(text)) {}

    std::wstring m_path;
    std::wstring m_name;
    std::string m_text;  // the built-in sample as last saved
};

// The text of the sample repository built into the program.
std::string BuiltInSampleText();

// A repository of the store, open in a session; every SaveObject stores the whole
// repository back to the store.
class OpenRepository {
public:
    explicit OpenRepository(RepositoryStore& store);
    OpenRepository(const OpenRepository&) = delete;
    OpenRepository& operator=(const OpenRepository&) = delete;

    Session* session() const noexcept { return m_session.Get(); }
    // The failure of the last save that failed, if any; cleared by TakeSaveFailure.
    std::optional<Failure> TakeSaveFailure() { return std::exchange(m_saveFailure, std::nullopt); }

private:
    std::shared_ptr<platform::RepositoryStandIn> m_repository;
    ComPtr<Session> m_session;
    std::optional<Failure> m_saveFailure;
};

}  // namespace vetro::host
