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

// A repository file as a run knows it: every name of it worked out from the one the user
// typed, the file it leads to resolved once (RepositoryStore::Resolved).
struct RepositoryFile {
    std::wstring name;         // as the user typed it: the one messages show
    std::wstring path;         // the name that leads exactly to the file (ExactPath): the one to open it by
    std::wstring finalPath;    // the file the name leads to (a link's target); empty while there is none
    std::wstring journalPath;  // beside finalPath: a link and its target share one journal
};

class RepositoryStore {
public:
    static RepositoryStore File(std::wstring path);
    static RepositoryStore BuiltInSample();

    // The file as the user named it, or "the built-in sample".
    const std::wstring& name() const noexcept { return m_file.name; }
    bool isFile() const noexcept { return !m_file.path.empty(); }
    // The file's names, the file it leads to resolved the first time it is asked for while
    // the file is there, and that one answer given for the rest of the run; until then the
    // journal is named from the name as typed. The built-in sample has a name only.
    const RepositoryFile& Resolved() const;
    // The file the name leads to, as Resolved keeps it; raises a Failure when there is none.
    const std::wstring& FinalPath() const;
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
    RepositoryStore(RepositoryFile file, std::string text) : m_file(std::move(file)), m_text(std::move(text)) {}

    // Resolved once, by the first question that finds the file; the store is const to its
    // readers, and this is no change of what it stands for.
    mutable RepositoryFile m_file;
    std::string m_text;  // the built-in sample as last saved
};

// The text of the sample repository built into the program.
std::string BuiltInSampleText();

}  // namespace plov::store
