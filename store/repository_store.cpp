/*
 * Works out what a repository looks like once the changes left in its journal are counted in,
 * without writing to either. Viewing and preparing a write both check that the file opens, resolve
 * the journal's path, read the journal, then the file's text, and let DecideRecovery judge whether
 * pending changes fit. Viewing carries on with a note where it can, while preparing a write raises
 * a Failure. The file's names are shared through m_file, completed on first need; a store with an
 * empty path is the sample, which has no journal and lives in m_text.
 */
#include "repository_store.h"

#include "write_protocol.h"

#include "file_identity.h"

#include "repository_file.h"
#include "count.h"

#include <algorithm>

namespace plov::store {

using text::Count;

namespace {

// Has to match the RCDATA resource's number in the program, or BuiltInSampleText finds nothing and
// raises a Failure.
constexpr int kSampleResource = 1;

// The longer prefix is tested first because the shorter one matches it too and would leave
// "UNC\server\share". For \\?\UNC\server\share the 8 characters are cut and two backslashes put
// back, giving \\server\share; \\?\C:\a.json becomes C:\a.json.
std::wstring WithoutLongPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// True for an empty list as well, so it says something only where changes are pending; Load has
// returned before this point when there are none.
bool AllRemovals(const std::vector<LoggedChange>& changes) {
    return std::all_of(changes.begin(), changes.end(),
                       [](const LoggedChange& change) { return change.change.kind == ItemChange::Kind::Remove; });
}

// The journal's path for the file as resolved: beside the file itself, so that a link to it
// and the file share one journal; named from the name as typed while there is no file yet.
std::wstring JournalPathOf(const RepositoryFile& file) {
    if (file.finalPath.empty()) return file.name + L".journal";
    // Named from the folder the user gave where the file is in it, so that messages show that
    // name. The file named by its own name (the system's full name of "a.json." may lose the dot).
    const std::wstring target = WithoutLongPrefix(file.finalPath);
    // Both sides lose the prefix before they are compared, since one folder written in two forms
    // would otherwise count as two. The comparison ignores case.
    const std::wstring full = WithoutLongPrefix(FullPathName(file.path));
    auto same = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
    };
    // Relies on FolderOf returning the leading part of the path with its closing separator, as
    // none is added when the names are joined. If data\link.json leads to C:\w\data\a.json, the
    // journal is data\a.json.journal; if it leads to D:\x\a.json, it is D:\x\a.json.journal.
    const std::wstring targetName = target.substr(FolderOf(target).size());
    // A link to a file in its own folder: the journal named from the folder the user gave.
    if (same(FolderOf(target), FolderOf(full))) return FolderOf(file.name) + targetName + L".journal";
    return target + L".journal";
}

}  // namespace

// The final path stays empty here, so the journal's path is provisional, made from the typed name,
// until FinalPath replaces it.
RepositoryStore RepositoryStore::File(std::wstring path) {
    RepositoryFile file{path, ExactPath(path), std::wstring(), std::wstring()};
    file.journalPath = JournalPathOf(file);
    return RepositoryStore(std::move(file), std::string());
}

// The empty path is what makes isFile() false, and with it skips every step that opens a file or a
// journal.
RepositoryStore RepositoryStore::BuiltInSample() {
    return RepositoryStore(RepositoryFile{L"the built-in sample", L"", L"", L""}, BuiltInSampleText());
}

const std::wstring& RepositoryStore::FinalPath() const {
    if (m_file.finalPath.empty()) {
        // Set before the journal's path, which is derived from it. If the lookup throws, m_file is
        // unchanged and a later call tries again.
        m_file.finalPath = FinalPathOf(m_file.path);
        m_file.journalPath = JournalPathOf(m_file);
    }
    return m_file.finalPath;
}

const RepositoryFile& RepositoryStore::Resolved() const {
    if (!isFile() || !m_file.finalPath.empty()) return m_file;
    try {
        FinalPath();
    } catch (const Failure&) {
        // No file yet: its load says so, and the next question resolves it again.
    }
    return m_file;
}

void RepositoryStore::CheckReadable(bool missingToo) const {
    if (!isFile()) return;
    try {
        // The open is only a trial: the handle is not kept, and later reads open the file again.
        OpenToRead(m_file.path, m_file.name);
    } catch (const Failure& failure) {
        // Only this one number is let through; any other failure is raised under the store's own
        // number with its description kept.
        if (!missingToo && failure.number() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return;
        throw Failure(kErrRepositoryFile, L"vetro", failure.description());
    }
}

Repository RepositoryStore::Load(const Notes& notes, Unwritten* unwritten) const {
    // Cleared first, so that each early return reports no changes and no writer.
    if (unwritten) *unwritten = Unwritten();
    if (!isFile()) return ParseRepository(m_text, m_file.name);
    CheckReadable();
    std::optional<Journal> journal = Journal::ForReading(Resolved().journalPath);
    // Read by its exact name, shown by the name the user gave.
    if (!journal) return ParseKeepingRepository(ReadRepositoryText(m_file.path, m_file.name), m_file.name);
    const OtherWriter other = OtherWriterOf(journal->path(), m_file.path);
    if (other != OtherWriter::None) {
        notes(
            L"vetro: " + m_file.name + L" is shown as the file holds it: its journal " + journal->path() +
            (other == OtherWriter::Everyone
                 ? L" may be written by every user while the file may not, and vetro does not read records others could "
                   L"have written (let only its owner write it: chmod go-w)"
                 : L" belongs to another user than you and, as far as the system tells, than the file's owner, and vetro "
                   L"does not read records another user could have written (if you trust it, give it to the file's owner: "
                   L"chown)"));
        return ParseKeepingRepository(ReadRepositoryText(m_file.path, m_file.name), m_file.name);
    }
    // The state is taken before the file's text is read, and DecideRecovery then compares it with
    // the identity of the text actually found.
    ChangeLogState state = ReadUnsettledChanges(*journal);
    // Changes a writer at work has saved so far are not left over: it writes them itself, and
    // holds the journal until it has.
    const bool writerRunning = !state.pending.empty() && journal->HeldByWriter();
    journal.reset();
    if (state.pending.empty()) return ParseKeepingRepository(ReadRepositoryText(m_file.path, m_file.name), m_file.name);

    std::string text = ReadRepositoryText(m_file.path, m_file.name);
    const ContentId content = IdentifyContent(text);
    RepositoryLayout layout;
    // Parsed into copies rather than keeping the text, because the text is moved into
    // DecideRecovery while this repository is still being queried, and it may be returned at the
    // end.
    Repository repository = ParseRepository(text, m_file.name, &layout);
    RecoveryDecision decision = DecideRecovery(
        state, content, std::move(text), std::move(layout), repository.systemDimension.items,
        [&](std::string_view id) { return repository.FindObjectUtf8(id) != nullptr; });
    const std::wstring changes = Count(state.pending.size(), L"change", L"changes");
    if (decision.action == Recovery::Replay) {
        // A replay yields a whole new text, which is parsed afresh; the repository parsed above is
        // then dropped.
        Repository changed = ParseKeepingRepository(std::move(decision.replayed), m_file.name);
        const std::wstring inFile = AllRemovals(state.pending) ? L"the file itself still holds the problems they fix"
                                                               : L"the file itself does not hold them yet";
        if (writerRunning) {
            const std::wstring command = state.runs.empty() ? L"fix" : text::FromUtf8(state.runs.back().command);
            notes(L"vetro: " + m_file.name + L" is shown as its journal leaves it, with the " + changes +
                  L" that a vetro " + command + L" running now has saved there so far (" + inFile +
                  L"); that vetro writes them into the file when it is done (it holds the journal " +
                  Resolved().journalPath + L")");
        } else {
            notes(L"vetro: " + m_file.name + L" is shown as its journal leaves it, with the " + changes +
                  L" saved there that are not yet written into the file (" + inFile + L"); vetro fix " + m_file.name +
                  L" writes them");
        }
        // Filled in only for a replay: in the other outcomes the returned repository holds nothing
        // beyond the file.
        if (unwritten) *unwritten = {state.pending.size(), writerRunning};
        return changed;
    }
    if (decision.action == Recovery::GiveUp)
        notes(L"vetro: " + m_file.name + L" is shown as the file holds it: the " + changes +
              L" saved in its journal and not written into the file do not fit it (" + decision.why +
              L") and are not applied; the next vetro fix " + m_file.name + L" gives them up");
    return repository;
}

// Gives nullopt both for the sample and for a file without a journal. Where Load would note a
// journal of doubtful ownership and show the file alone, this refuses with a Failure.
std::optional<ChangeLogState> RepositoryStore::ReadLog(bool* writerRunning, const std::string& keepRun) const {
    if (writerRunning) *writerRunning = false;
    if (!isFile()) return std::nullopt;
    CheckReadable();  // no file, no journal of it
    std::optional<Journal> journal = Journal::ForReading(Resolved().journalPath);
    if (!journal) return std::nullopt;
    switch (OtherWriterOf(journal->path(), m_file.path)) {
    case OtherWriter::None:
        break;
    case OtherWriter::Everyone:
        throw Failure(kErrCannotChange, L"vetro",
                      L"The journal " + journal->path() + L" may be written by every user, but " + m_file.name +
                          L" may not, and vetro does not read records others could have written; nothing was done. Let "
                          L"only its owner write the journal (chmod go-w), then run again");
    case OtherWriter::AnotherUser:
        throw Failure(
            kErrCannotChange, L"vetro",
            L"The journal " + journal->path() +
                L" belongs to another user than you and, as far as the system "
                L"tells, than the owner of " +
                m_file.name +
                L", and vetro does not read records another user could have written; nothing was done. If you "
                L"trust it, give it to the file's owner (chown), then run again");
    }
    // Asked before the records are read, so a writer that finishes during the read is still
    // reported as running.
    if (writerRunning) *writerRunning = journal->HeldByWriter();
    return ReadChangeLog(*journal, keepRun);
}

RepositoryStore::Settled RepositoryStore::ReadSettled(const std::string& keepRun) const {
    bool running = false;
    std::optional<ChangeLogState> log = ReadLog(&running, keepRun);
    if (running)
        throw Failure(kErrJournalHeld, L"vetro",
                      L"Another vetro is changing " + m_file.name + L" (it holds the journal " +
                          Resolved().journalPath + L"); nothing was done: run again when it has finished");
    std::string text = ReadRepositoryText(m_file.path, m_file.name);
    Settled settled;
    // Identified before the text is moved away below; this stays the answer unless a replay
    // changes the content.
    settled.content = IdentifyContent(text);
    if (!log) return settled;
    if (log->pending.empty()) {
        settled.log = std::move(*log);
        return settled;
    }
    RepositoryLayout layout;
    Repository repository = ParseRepository(text, m_file.name, &layout);
    const RecoveryDecision decision = DecideRecovery(
        *log, settled.content, std::move(text), std::move(layout), repository.systemDimension.items,
        [&](std::string_view id) { return repository.FindObjectUtf8(id) != nullptr; });
    // After a replay the file would hold the replayed text, so that text's identity is what the
    // next writer starts from.
    if (decision.action == Recovery::Replay) settled.content = IdentifyContent(decision.replayed);
    if (decision.action == Recovery::GiveUp)
        throw Failure(kErrChangesGivenUp, L"vetro",
                      m_file.name + L" does not fit the " + Count(log->pending.size(), L"change", L"changes") +
                          L" an earlier run saved in its journal (" + decision.why +
                          L"): the next vetro fix or undo gives them up and stops; nothing was done");
    // The writer's "written" record, read as the journal would then hold it.
    settled.recovered = log->pending.size();
    // ReadLog has closed its own journal, so it is opened again here, and may be gone by now.
    const std::wstring& journalPath = Resolved().journalPath;
    std::optional<Journal> journal = Journal::ForReading(journalPath);
    if (!journal)
        throw Failure(kErrJournalDamaged, L"vetro", L"The journal " + journalPath + L" went away while it was read");
    ChangeLogReader reader(journal->path(), keepRun);
    journal->ReadRecords([&](const json::Value& record) { reader.Add(record); });
    // Added after all the stored records, since it settles the changes that come before it. It
    // exists only in this reader; the journal itself is not touched.
    reader.Add(WrittenRecord(std::string(), settled.content));
    settled.log = reader.Finish();
    return settled;
}

// The next Load parses this text. If FormatRepository throws, the assignment does not happen and
// the previous text stays.
void RepositoryStore::SaveSample(const Repository& repository) { m_text = FormatRepository(repository); }

std::string BuiltInSampleText() {
    // Each step runs only if the one before succeeded, so the single null test covers all three.
    // The length comes from SizeofResource because resource data carries no terminating null.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kSampleResource), RT_RCDATA);
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) throw Failure(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND), L"vetro", L"The program holds no built-in sample");
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, resource));
}

}  // namespace plov::store
