// The store's interface to its users: where the repository of a run comes from (a
// repository file with its journal, or the sample built into the program, changed in
// memory only), and the file as its journal leaves it, reading only; the one writer that
// changes a file is in write_protocol.h. It knows nothing of how its notes and failures
// are shown: notes go to a callback, failures are Failures (store_failure.h gives the
// numbers).
#pragma once

#include "change_log.h"
#include "failure.h"
#include "journal.h"
#include "metadata_standin.h"
#include "repository.h"
#include "repository_edit.h"
#include "store_failure.h"

#include <functional>
#include <optional>
#include <string>

namespace plov::store {

// A line the store has for the user: what it did, or what it shows.
using Notes = std::function<void(const std::wstring& line)>;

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
    // The journal's path for the file the name leads to as FinalPath resolved it (empty:
    // there is no file yet): what journalPath gives, for a caller that resolved it already.
    std::wstring JournalPathFor(const std::wstring& finalPath) const;
    // Raises a Failure of kErrRepositoryFile that says what is wrong when the file cannot be opened to
    // be read (a device's name, a name Windows cannot hold, access denied ...), so that it is
    // told before its journal is looked for. A missing file passes with missingToo false.
    void CheckReadable(bool missingToo = true) const;

    // The repository as the journal leaves it, reading only: the journal's unwritten
    // changes that fit the file are applied in memory and a line on `notes` says so (and
    // that the file itself still holds what they change); changes that do not fit are not
    // applied, and a line says that. Never writes. Raises a Failure. unwritten, when given,
    // is told how many changes the repository holds that the file does not yet, and whether
    // a writer at work now holds them (it writes them itself when it is done).
    struct Unwritten {
        size_t changes = 0;
        bool writerRunning = false;
    };
    Repository Load(const Notes& notes, Unwritten* unwritten = nullptr) const;

    // The journal's state, reading only (also while a writer holds it), with the changes of
    // keepRun as the file took them; none when there is no journal. writerRunning, when
    // given, is told whether a writer holds the journal now. Raises a Failure for a journal
    // a writer would refuse to read (damaged, not a journal, one every user may write).
    std::optional<ChangeLogState> ReadLog(bool* writerRunning = nullptr, const std::string& keepRun = std::string()) const;

    // What the next writer starts from, worked out reading only: the journal's state and
    // the file's content once it has settled what an earlier run left unwritten (written
    // them, or completed the journal's record of them), and how many changes that writes.
    struct Settled {
        ChangeLogState log;
        ContentId content;
        size_t recovered = 0;
    };
    // Raises a Failure: a writer holds the journal (kErrJournalHeld), the changes left do
    // not fit the file (kErrChangesGivenUp: the writer would give them up), the file cannot
    // be read.
    Settled ReadSettled(const std::string& keepRun = std::string()) const;

    // The built-in sample: the text it was last saved as.
    void SaveSample(const Repository& repository);

private:
    RepositoryStore(std::wstring path, std::wstring name, std::string text)
        : m_path(std::move(path)), m_name(std::move(name)), m_text(std::move(text)) {}

    std::wstring m_path;
    std::wstring m_name;
    std::string m_text;  // the built-in sample as last saved
};

// The text of the sample repository built into the program.
std::string BuiltInSampleText();

}  // namespace plov::store
