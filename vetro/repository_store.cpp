/*
 * Reads a repository file or the built-in sample, and carries changes to the file through a
 * journal so that the next run can finish what a stopped one left. A save goes to the journal
 * first and then waits in memory; WriteChanges later streams the old file with the waiting changes
 * into a staged copy and puts that in the file's place. Content identities tie the steps together:
 * the journal records the content the changes were made against and the content a rewrite gives,
 * and the next writer compares the file with both.
 */
#include "repository_store.h"

#include "file_identity.h"
#include "repository_file.h"
#include "test_points.h"

#include <algorithm>

namespace vetro::console {

namespace {

using platform::ContentId;
using platform::ItemChange;
using platform::RepositoryLayout;

constexpr int kSampleResource = 1;
constexpr size_t kChangesListed = 5;

// `\\?\C:\a.json` becomes `C:\a.json`, and `\\?\UNC\srv\share` becomes `\\srv\share`. The UNC form
// has to be tested first: it also starts with the shorter prefix, and cutting only that would
// leave `UNC\srv\share`, a relative path.
std::wstring WithoutLongPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// Wine shows a byte of a Unix file name that is not valid in the file system's encoding as
// U+FFFD, and a file written under that name is a new file of another name: such a name
// cannot be replaced in place. (On Windows a name holds U+FFFD only as itself.)
bool NameCannotBeWrittenBack(const std::wstring& finalPath) {
    // Wine's ntdll exports this function and Windows' does not. The answer cannot change while the
    // process runs, so it is looked up once.
    static const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return underWine && finalPath.find(L'\xFFFD') != std::wstring::npos;
}

// Reports a file that is too large and one that cannot be read as the same RepositoryFileError, so
// that callers have one type to expect. The shift by 20 turns the limit in bytes into MiB for the
// message.
std::string ReadRepositoryText(const std::wstring& path, const std::wstring& name) {
    try {
        return platform::ReadWholeFile(path, platform::kMaxRepositoryFileBytes);
    } catch (const platform::FileTooLarge& tooLarge) {
        throw platform::RepositoryFileError(name + L": the file holds " + std::to_wstring(tooLarge.size) +
                                            L" bytes, more than the " + std::to_wstring(platform::kMaxRepositoryFileBytes) +
                                            L" (" + std::to_wstring(platform::kMaxRepositoryFileBytes >> 20) +
                                            L" MiB) a repository file may hold");
    } catch (const Failure& failure) {
        throw platform::RepositoryFileError(failure.description());
    }
}

std::vector<ItemChange> ChangesOf(const std::vector<LoggedChange>& logged) {
    std::vector<ItemChange> changes;
    changes.reserve(logged.size());
    for (const LoggedChange& change : logged) changes.push_back(change.change);
    return changes;
}

// Applies changes of any kinds to a text in memory, each run of one kind in one pass.
std::string ChangedText(std::string text, RepositoryLayout& layout, const std::vector<ItemChange>& changes) {
    // Changes stay in their saved order and are not sorted by kind: two removals, an insertion and
    // a removal make three passes, over changes 0-1, 2 and 3.
    for (size_t start = 0; start < changes.size();) {
        size_t end = start;
        while (end < changes.size() && changes[end].kind == changes[start].kind) ++end;
        std::vector<ItemChange> group(changes.begin() + static_cast<std::ptrdiff_t>(start),
                                      changes.begin() + static_cast<std::ptrdiff_t>(end));
        platform::TextSource source(text);
        platform::TextSink sink;
        ContentId read;
        // The layout has to describe the text the next pass reads, so each pass replaces it
        // together with the text. The identity in `read` is not compared with anything here, since
        // a text in memory cannot change during the pass.
        layout = platform::WriteChangedItems(source, layout, group, sink, read);
        text = std::move(sink.text);
        start = end;
    }
    return text;
}

std::wstring Count(size_t count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

// Passes what is written on, and ends the process half-way when a test asks.
class WatchedSink : public platform::ContentSink {
public:
    WatchedSink(platform::ContentSink& out, uint64_t halfWay) : m_out(out), m_halfWay(halfWay) {}
    void Write(const char* data, size_t size) override {
        m_out.Write(data, size);
        m_written += size;
        // The data is passed on before the test, so at least half has reached the sink when the
        // process ends. With a half-way mark of 500, writes of 400 and 200 bytes trigger it after
        // the second, at 600, and later writes do not trigger it again.
        if (!m_passedHalf && m_written >= m_halfWay) {
            m_passedHalf = true;
            if (CrashesAt("rewrite-half")) CrashNow();
        }
    }

private:
    platform::ContentSink& m_out;
    uint64_t m_halfWay;
    uint64_t m_written = 0;
    bool m_passedHalf = false;
};

}  // namespace

RepositoryStore RepositoryStore::File(std::wstring path) {
    // Done in a statement of its own because the next one moves `path` away, and the order in
    // which arguments are evaluated is not fixed.
    std::wstring exact = ExactPath(path);
    return RepositoryStore(std::move(exact), std::move(path), std::string());
}

// The empty path is what makes isFile() false, and with it Load use the text and journalPath()
// return nothing.
RepositoryStore RepositoryStore::BuiltInSample() { return RepositoryStore(L"", L"the built-in sample", BuiltInSampleText()); }

std::wstring RepositoryStore::FinalPath() const { return platform::FinalPathOf(m_path); }

std::optional<std::wstring> RepositoryStore::journalPath() const {
    if (!isFile()) return std::nullopt;
    // Beside the file itself: a link to it and the file share one journal. Named from the
    // name the user gave where that is the file, so that messages show that name.
    try {
        std::wstring target = WithoutLongPrefix(FinalPath());
        // Compares without regard to case. The long prefix is gone by now, as otherwise the same
        // file spelled with and without it would count as a link's target. A link to
        // `C:\data\b.json` gives `C:\data\b.json.journal`.
        if (CompareStringOrdinal(target.c_str(), -1, FullPathName(m_path).c_str(), -1, TRUE) != CSTR_EQUAL)
            return target + L".journal";
    } catch (const Failure&) {
        // No file yet: its load says so.
    }
    return m_path + L".journal";
}

platform::Repository RepositoryStore::Load(const Output& notes, bool mayRecover) const {
    if (!isFile()) return platform::ParseRepository(m_text, m_name);
    std::optional<Journal> journal = Journal::ForReading(*journalPath());
    std::optional<ChangeLogState> state;
    if (journal) state = ReadChangeLog(journal->ReadRecords(), journal->path());
    // Without pending changes the file alone is the whole truth, and no writer is needed.
    if (!state || state->pending.empty()) return platform::LoadRepositoryFile(m_path);
    // Closes the reader before the writer below opens the same journal. The state read from it is
    // a value of its own and stays usable.
    journal.reset();
    if (mayRecover) {
        try {
            // The constructor does the recovery. The writer lives only for this block, so the
            // journal is free again once the repository has been moved out.
            RepositoryWriter writer(*this, notes);
            return writer.TakeRepository();
        } catch (const Failure& failure) {
            // Held by another vetro, or not writable: its changes are shown, not written.
            if (failure.number() != HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) &&
                failure.number() != HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))
                throw;
        }
    }
    std::string text = ReadRepositoryText(m_path, m_name);
    ContentId content = platform::IdentifyContent(text);
    RepositoryLayout layout;
    platform::Repository repository = platform::ParseRepository(text, m_name, &layout);
    // The pending changes fit only the content they were made against. If the file is no longer
    // that content, for instance because the other vetro has meanwhile written them into it,
    // applying them again would be wrong, and the file is shown as it is.
    if (state->base && content == *state->base) {
        repository = platform::ParseRepository(ChangedText(std::move(text), layout, ChangesOf(state->pending)), m_name);
        notes.Line(L"vetro: " + m_name + L" is shown with the " + Count(state->pending.size(), L"change", L"changes") +
                   L" saved in its journal that are not yet written into the file");
    }
    return repository;
}

void RepositoryStore::SaveSample(const platform::Repository& repository) { m_text = platform::FormatRepository(repository); }

std::string BuiltInSampleText() {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kSampleResource), RT_RCDATA);
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A failure in any of the three steps above ends as a null pointer here, so one test covers
    // them all.
    if (!data) throw Failure(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND), L"vetro", L"The program holds no built-in sample");
    // Resource data has no terminating zero, so the length has to come from the resource itself.
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, resource));
}

// The store must be a file's, since its journal path is dereferenced, and both store and notes
// must outlive the writer, which keeps references to them. The journal is taken before the file is
// read, so that no other vetro can change the file between the reading and the writing.
RepositoryWriter::RepositoryWriter(const RepositoryStore& store, const Output& notes)
    : m_store(store),
      m_notes(notes),
      m_journal(Journal::ForWriting(*store.journalPath(), store.name())) {
    m_log = ReadChangeLog(m_journal.ReadRecords(), m_journal.path());
    std::string text = ReadRepositoryText(store.path(), store.name());
    platform::CheckReplaceable(store.path());
    m_finalPath = store.FinalPath();
    if (NameCannotBeWrittenBack(m_finalPath))
        throw Failure(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"vetro",
                      L"Cannot change " + store.name() + L": its file name holds a byte that is not valid in the file "
                      L"system's encoding, and a file written under the name Windows programs see would be another "
                      L"file; nothing was done. Rename the file, then run again");
    platform::RemoveStagingLeftovers(m_finalPath);
    ContentId content = platform::IdentifyContent(text);

    // Three states are told apart by the file's content. If it equals the content a rewrite
    // announced, the replace happened and only the written record is missing. If it equals the
    // base, the replace never happened and the changes are applied now. Anything else means
    // another program changed the file, and the changes are given up.
    if (!m_log.pending.empty()) {
        const size_t count = m_log.pending.size();
        if (m_log.rewriting && content == *m_log.rewriting) {
            // The file took them; only the journal's record of it was missing.
            Append({WrittenRecord(m_log.pending.back().run, content)});
            m_notes.Line(L"vetro: " + store.name() + L" holds the " + Count(count, L"change", L"changes") +
                         L" that an earlier run saved and wrote into it; its journal now says so");
        } else if (m_log.base && content == *m_log.base) {
            RepositoryLayout layout;
            platform::ParseRepository(text, store.name(), &layout);
            BeginRun("recover");
            try {
                text = ChangedText(std::move(text), layout, ChangesOf(m_log.pending));
            } catch (const platform::ItemChangeError& error) {
                // GiveUp does not return, and nothing has been staged yet, so the file stays
                // untouched.
                GiveUp(m_log.pending, L"the changes saved in the journal do not fit " + store.name() + L" (" +
                                          json::FromUtf8(error.what()) + L")");
            }
            platform::StagedReplacement staged(m_finalPath);
            staged.Write(text);
            content = staged.Finish();
            Append({RewriteRecord(m_run, content)});
            staged.Commit();
            Append({WrittenRecord(m_run, content)});
            // Ends the recovery run, so that the first save afterwards begins a run of its own.
            m_run.clear();
            m_notes.Line(L"vetro: recovered " + Count(count, L"change", L"changes") + L" to " + store.name() +
                         L" that an earlier run saved in its journal but had not yet written into the file");
        } else {
            GiveUp(m_log.pending, store.name() + L" changed after an earlier run saved changes to it in its journal");
        }
        // Read again because the records appended above have changed what is pending.
        m_log = ReadChangeLog(m_journal.ReadRecords(), m_journal.path());
    }
    // From here on m_layout and m_base must describe the same bytes, those now in the file:
    // WriteChanges uses the layout to find the items and the base to check that the file is still
    // the one it fits.
    m_repository = platform::ParseRepository(text, store.name(), &m_layout);
    m_base = content;
    // Kept apart because TakeRepository moves the repository away, while later change records
    // still need both.
    m_dimensionId = m_repository.systemDimension.id;
    m_dimensionName = m_repository.systemDimension.name;
}

// The promise that a save is on disk when it returns rests on this call; Note passes false instead
// and makes no such promise.
void RepositoryWriter::Append(std::vector<json::Value> records) { m_journal.Append(records, true); }

void RepositoryWriter::GiveUp(const std::vector<LoggedChange>& changes, const std::wstring& why) {
    // The record goes under the run that saved the changes, which during a recovery is the earlier
    // run and not the current one.
    std::string run = changes.empty() ? m_run : changes.back().run;
    Append({AbandonedRecord(run, json::ToUtf8(why), changes.size())});
    std::wstring listed;
    // With 7 changes the message describes the first 5 and ends in "and 2 more".
    for (size_t i = 0; i < changes.size() && i < kChangesListed; ++i) listed += (i ? L"; " : L"") + DescribeChange(changes[i]);
    if (changes.size() > kChangesListed) listed += L"; and " + std::to_wstring(changes.size() - kChangesListed) + L" more";
    throw Failure(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), L"vetro",
                  why + L": nothing was written, and the " + Count(changes.size(), L"change", L"changes") +
                      L" saved in " + m_journal.path() + L" are given up (the journal keeps them: " + listed +
                      L"). The file is as the other program left it; run vetro again to work on it as it is now");
}

void RepositoryWriter::BeginRun(const char* command, const std::string& undoes) {
    std::string run = UtcTimestamp();
    // One run a millisecond at most: the journal is held by one run at a time.
    while (m_log.FindRun(run) || run == m_run) {
        Sleep(1);
        run = UtcTimestamp();
    }
    m_run = run;
    Append({RunRecord(m_run, command, m_base, undoes)});
    // Lets a later BeginRun find this id as taken. Changes saved afterwards are not added here;
    // they go to the journal and m_unwritten.
    m_log.runs.push_back({m_run, command, undoes, {}, std::nullopt, {}});
}

void RepositoryWriter::Saved(const platform::SaveRecord& save) {
    // Leaves before a run is begun, so a save that removes nothing leaves no trace in the journal.
    if (save.removals.empty()) return;
    if (m_run.empty()) BeginRun("fix");
    if (save.objectId != m_dimensionId)
        throw Failure(E_INVALIDARG, L"Repository", L"A repository file stores the items of its system dimension only");
    std::vector<json::Value> records;
    std::vector<LoggedChange> changes;
    for (const platform::Removal& removal : save.removals) {
        LoggedChange change{m_run, m_dimensionId, m_dimensionName, {ItemChange::Kind::Remove, removal.position, removal.item}};
        records.push_back(ChangeRecord(change));
        changes.push_back(std::move(change));
    }
    // Journal first: if this raises, the changes are not queued, and the file cannot receive a
    // change the journal does not hold.
    Append(std::move(records));
    m_unwritten.insert(m_unwritten.end(), changes.begin(), changes.end());
    ReachPoint("saved");
    // The limit is tested after a whole save, so a save is never split: 60,000 waiting and 50,000
    // new changes are written together as 110,000.
    if (m_unwritten.size() >= TestSetting("rewrite-after", kRewriteAfter)) WriteChanges();
}

// Does not write the file itself, however many insertions there are; they wait until WriteChanges
// is called.
void RepositoryWriter::Restored(const std::vector<ItemChange>& insertions) {
    if (m_run.empty()) BeginRun("undo");
    std::vector<json::Value> records;
    for (const ItemChange& insertion : insertions) {
        LoggedChange change{m_run, m_dimensionId, m_dimensionName, insertion};
        records.push_back(ChangeRecord(change));
        m_unwritten.push_back(std::move(change));
    }
    Append(std::move(records));
}

void RepositoryWriter::Note(const json::Value& record) { m_journal.Append(record, false); }

void RepositoryWriter::WriteChanges() {
    if (m_unwritten.empty()) return;
    ReachPoint("before-rewrite");
    // The whole batch goes through one pass, whereas ChangedText makes a pass for each run of one
    // kind. Removals and insertions should therefore not wait in the same batch.
    const std::vector<ItemChange> changes = ChangesOf(m_unwritten);
    platform::StagedReplacement staged(m_finalPath);
    RepositoryLayout written;
    ContentId read;
    {
        platform::FileSource source(m_store.path());
        platform::StagedSink sink(staged);
        WatchedSink watched(sink, m_base.size / 2);
        written = platform::WriteChangedItems(source, m_layout, changes, watched, read);
    }
    // `read` identifies the very bytes that were copied, so a change made at any time before or
    // during the pass shows up here, while the staged copy can still be dropped.
    if (read != m_base) GiveUp(m_unwritten, m_store.name() + L" changed on disk while vetro was changing it");
    ContentId content = staged.Finish();
    // This record must precede the replace. Should the process end between the two, the file still
    // equals the base and the next writer applies the changes again; should it end after the
    // replace, the file equals this content and the next writer only adds the written record.
    // Without it, a replaced file would look like another program's work.
    Append({RewriteRecord(m_run, content)});
    ReachPoint("before-replace");
    staged.Commit();
    ReachPoint("after-replace");
    Append({WrittenRecord(m_run, content)});
    // Moved on only once the replace is done and recorded, so that the next batch starts from the
    // new file's layout and content.
    m_layout = std::move(written);
    m_base = content;
    m_unwritten.clear();
}

bool RepositoryWriter::FileHoldsWhatWasWritten() const {
    try {
        platform::FileSource source(m_store.path());
        platform::ContentHasher hasher;
        std::vector<char> buffer(size_t(1) << 20);
        // Reads in pieces of 1 MiB, so the file is never held whole. A file that cannot be opened
        // or read counts as not holding the content.
        for (size_t read; (read = source.Read(buffer.data(), buffer.size())) > 0;) hasher.Add(buffer.data(), read);
        return hasher.Finish() == m_base;
    } catch (const Failure&) {
        return false;
    }
}

OpenRepository::OpenRepository(platform::Repository repository, SaveHook hook)
    : m_repository(platform::RepositoryStandIn::Make(std::move(repository))) {
    // The hook captures `this`, so the object must stay where it is, which the deleted copy
    // operations ensure. It is set before the session is opened, so no save can go past it.
    m_repository->SetSaveHook([this, hook = std::move(hook)](const platform::SaveRecord& save, platform::Repository& stored) {
        try {
            if (hook) hook(save, stored);
        } catch (const Failure& failure) {
            // A copy is kept for TakeSaveFailure, and the failure still travels on to whoever
            // saved. Exceptions of other types pass through without being kept.
            m_saveFailure = failure;
            throw;
        }
    });
    m_session = m_repository->OpenSession();
}

}  // namespace vetro::console
