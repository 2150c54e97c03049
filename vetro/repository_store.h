// Where the repository of a run comes from and goes back to: a repository file with its
// journal, or the sample built into the program (changed in memory only).
#pragma once

#include "change_log.h"
#include "console.h"
#include "failure.h"
#include "journal.h"
#include "metadata_standin.h"
#include "repository.h"
#include "repository_edit.h"

#include <memory>
#include <optional>
#include <string>

namespace vetro::console {

class RepositoryStore {
public:
    static RepositoryStore File(std::wstring path);
    static RepositoryStore BuiltInSample();

    // The file as the user named it, or "the built-in sample".
    const std::wstring& name() const noexcept { return m_name; }
    bool isFile() const noexcept { return !m_path.empty(); }
    // The name that leads exactly to the file (ExactPath): the one to open it by.
    const std::wstring& path() const noexcept { return m_path; }
    // Beside the file the name leads to (a link's target); none for the built-in sample.
    std::optional<std::wstring> journalPath() const;
    // The file the name leads to; raises a Failure when there is none.
    std::wstring FinalPath() const;

    // The repository as its changes saved so far make it. When the journal holds changes
    // that an earlier run saved but did not write into the file, they are written first
    // (unless mayRecover is false) and a line on `notes` says so; while another vetro is
    // changing the file they are applied in memory only. Raises RepositoryFileError or a
    // Failure.
    platform::Repository Load(const Output& notes, bool mayRecover = true) const;

    // The built-in sample: the text it was last saved as.
    void SaveSample(const platform::Repository& repository);

private:
    RepositoryStore(std::wstring path, std::wstring name, std::string text)
        : m_path(std::move(path)), m_name(std::move(name)), m_text(std::move(text)) {}

    std::wstring m_path;
    std::wstring m_name;
    std::string m_text;  // the built-in sample as last saved
};

// The text of the sample repository built into the program.
std::string BuiltInSampleText();

// The one run that changes a repository file: it holds the journal for writing, so no
// other vetro changes the file meanwhile. Each change saved is on disk in the journal
// when the save returns; WriteChanges puts them into the file in one atomic replace, and
// does so by itself every kRewriteAfter changes.
class RepositoryWriter {
public:
    static constexpr size_t kRewriteAfter = 100000;

    // Takes the journal, writes what an earlier run left unwritten (saying so on notes) and
    // reads the file. Raises a Failure naming the file: another vetro holds it, the file
    // is read-only, or it changed since an earlier run saved changes it does not hold
    // (those are then given up, and listed).
    RepositoryWriter(const RepositoryStore& store, const Output& notes);
    RepositoryWriter(const RepositoryWriter&) = delete;
    RepositoryWriter& operator=(const RepositoryWriter&) = delete;

    const std::wstring& journalPath() const noexcept { return m_journal.path(); }
    const ChangeLogState& log() const noexcept { return m_log; }
    const platform::ContentId& content() const noexcept { return m_base; }
    // The repository read; once.
    platform::Repository TakeRepository() { return std::move(m_repository); }

    // Starts the journal's record of a run; every change saved after belongs to it.
    void BeginRun(const char* command, const std::string& undoes = std::string());
    const std::string& runId() const noexcept { return m_run; }

    // What a save stores: its removals, on disk in the journal before it returns.
    void Saved(const platform::SaveRecord& save);
    // Items put back, on disk in the journal before it returns.
    void Restored(const std::vector<platform::ItemChange>& insertions);
    // A record of the history (what a fix is about to do, what came of it).
    void Note(const json::Value& record);

    size_t unwritten() const noexcept { return m_unwritten.size(); }
    // True when the file, read back, is exactly the content last written into it.
    bool FileHoldsWhatWasWritten() const;
    // Writes the changes saved into the file. When the file changed since it was read,
    // nothing is written, the changes are given up in the journal and a Failure lists them.
    void WriteChanges();

private:
    void Append(std::vector<json::Value> records);
    [[noreturn]] void GiveUp(const std::vector<LoggedChange>& changes, const std::wstring& why);

    const RepositoryStore& m_store;
    const Output& m_notes;
    Journal m_journal;
    std::wstring m_finalPath;
    ChangeLogState m_log;
    platform::Repository m_repository;
    platform::RepositoryLayout m_layout;
    platform::ContentId m_base;
    std::wstring m_dimensionId;
    std::wstring m_dimensionName;
    std::string m_run;
    std::vector<LoggedChange> m_unwritten;
};

// A repository open in a session. Every SaveObject goes to the save hook.
class OpenRepository {
public:
    using SaveHook = std::function<void(const platform::SaveRecord& save, platform::Repository& repository)>;

    OpenRepository(platform::Repository repository, SaveHook hook);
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

}  // namespace vetro::console
