/*
 * Loads and saves a repository as a file or as text in memory; an empty path marks the second
 * kind. OpenRepository loads from the store once, installs a hook that sends saves back to it, and
 * then opens the session. The hook keeps a reference to the store, so the store must outlive the
 * open repository.
 */
#include "repository_store.h"

#include "repository_file.h"

namespace vetro::host {

namespace {

constexpr int kSampleResource = 1;

}  // namespace

RepositoryStore RepositoryStore::File(std::wstring path) {
    // Copied before path is moved from, as the store needs the text twice.
    std::wstring name = path;
    return RepositoryStore(std::move(path), std::move(name), std::string());
}

RepositoryStore RepositoryStore::BuiltInSample() { return RepositoryStore(L"", L"the built-in sample", BuiltInSampleText()); }

std::optional<std::wstring> RepositoryStore::journalPath() const {
    if (!isFile()) return std::nullopt;
    return m_path + L".journal";
}

platform::Repository RepositoryStore::Load() const {
    return isFile() ? platform::LoadRepositoryFile(m_path) : platform::ParseRepository(m_text, m_name);
}

void RepositoryStore::Save(const platform::Repository& repository) {
    if (isFile()) {
        platform::SaveRepositoryFile(m_path, repository);
    } else {
        // A later Load on this store parses the saved text; the resource in the program stays as
        // it was.
        m_text = platform::FormatRepository(repository);
    }
}

std::string BuiltInSampleText() {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kSampleResource), RT_RCDATA);
    // Each step runs only if the one before succeeded, so the single null test below covers all
    // three.
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) throw Failure(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND), L"vetro", L"The program holds no built-in sample");
    // The size is passed explicitly because resource data need not end in a null.
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, resource));
}

OpenRepository::OpenRepository(RepositoryStore& store)
    : m_repository(platform::RepositoryStandIn::Make(store.Load())) {
    m_repository->SetSaveHook([this, &store](const platform::SaveRecord&, platform::Repository& repository) {
        try {
            store.Save(repository);
        } catch (const Failure& failure) {
            // The copy lets the host fetch the failure later through TakeSaveFailure, while the
            // rethrow still makes the save itself fail.
            m_saveFailure = failure;
            throw;
        }
    });
    m_session = m_repository->OpenSession();
}

}  // namespace vetro::host
