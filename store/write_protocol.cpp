#include "write_protocol.h"

#include "repository_file.h"
#include "test_points.h"
#include "count.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace plov::store {

using text::Count;

namespace {

constexpr size_t kChangesListed = 5;

// Wine shows a byte of a Unix file name that is not valid in the file system's encoding as
// U+FFFD, and a file written under that name is a new file of another name: such a name
// cannot be replaced in place. (On Windows a name holds U+FFFD only as itself.)
bool NameCannotBeWrittenBack(const std::wstring& finalPath) {
    return RunningUnderWine() && finalPath.find(L'\xFFFD') != std::wstring::npos;
}

// The reason of a failure in words, without the path it names.
std::wstring ReasonOf(const Failure& failure) {
    if (failure.number() == kErrHeldOpen) return HeldOpenReason();
    if (HRESULT_FACILITY(failure.number()) == FACILITY_WIN32) return Win32Reason(HRESULT_CODE(failure.number()));
    return failure.description();
}

// Passes what is written on, and ends the process half-way when a test asks.
class WatchedSink : public ContentSink {
public:
    WatchedSink(ContentSink& out, uint64_t halfWay) : m_out(out), m_halfWay(halfWay) {}
    void Write(const char* data, size_t size) override {
        if (WriteFailsAt("rewrite")) RaiseFileFailure(ERROR_DISK_FULL, L"Cannot write the new content");
        m_out.Write(data, size);
        m_written += size;
        if (!m_passedHalf && m_written >= m_halfWay) {
            m_passedHalf = true;
            if (CrashesAt("rewrite-half")) CrashNow();
        }
    }

private:
    ContentSink& m_out;
    uint64_t m_halfWay;
    uint64_t m_written = 0;
    bool m_passedHalf = false;
};

// The file the writer changes as the store resolved it, once the file is known to be one
// that can be read: what is wrong with the file is told, not what then goes wrong with its
// journal. A missing file has no final path yet, and is judged with the journal (its newest
// content may be kept beside it).
RepositoryFile FileOfWriter(const RepositoryStore& store) {
    store.CheckReadable(false);
    return store.Resolved();
}

ContentId IdentityOfFile(const std::wstring& path) {
    FileSource source(path);
    ContentHasher hasher;
    std::vector<char> buffer(size_t(1) << 20);
    for (size_t read; (read = source.Read(buffer.data(), buffer.size())) > 0;) hasher.Add(buffer.data(), read);
    return hasher.Finish();
}

bool SameItem(const HolderItem& a, const HolderItem& b) {
    return a.objectId == b.objectId && a.name == b.name && a.type == b.type;
}

// The changes as the layout-keeping rewrite takes them.
std::vector<ItemChange> ChangesOf(const std::vector<LoggedChange>& logged) {
    std::vector<ItemChange> changes;
    changes.reserve(logged.size());
    for (const LoggedChange& change : logged) changes.push_back(change.change);
    return changes;
}

// A text with changes of any kinds applied in memory, each run of one kind in one pass;
// layout follows. Raises a Failure of number kErrChangeDoesNotFit.
std::string ChangedText(std::string text, RepositoryLayout& layout, const std::vector<ItemChange>& changes) {
    for (size_t start = 0; start < changes.size();) {
        size_t end = start;
        while (end < changes.size() && changes[end].kind == changes[start].kind) ++end;
        std::vector<ItemChange> group(changes.begin() + static_cast<std::ptrdiff_t>(start),
                                      changes.begin() + static_cast<std::ptrdiff_t>(end));
        TextSource source(text);
        TextSink sink;
        ContentId read;
        layout = WriteChangedItems(source, layout, group, sink, read);
        text = std::move(sink.text);
        start = end;
    }
    return text;
}

// Why the changes, made in order, do not fit the items (a removal applies only where the
// item at its position is the very one it names: object, name and type); none when they fit.
std::optional<std::wstring> MisfitOf(const std::vector<LoggedChange>& changes, HolderItems items) {
    auto misfit = [](const LoggedChange& change, const std::wstring& there) {
        return L"the journal " +
               std::wstring(change.change.kind == ItemChange::Kind::Remove ? L"removes " : L"puts back ") +
               DescribeItemAt(change.holderName, change.change.position, change.change.item) + L", but " + there;
    };
    // Removals are checked against the items themselves; an insertion only needs its place,
    // and once items were put in, further removals are checked on a plain list.
    const auto firstInsert = std::find_if(changes.begin(), changes.end(), [](const LoggedChange& change) {
        return change.change.kind == ItemChange::Kind::Insert;
    });
    const bool removalAfterInsert = std::any_of(firstInsert, changes.end(), [](const LoggedChange& change) {
        return change.change.kind == ItemChange::Kind::Remove;
    });
    if (removalAfterInsert) {
        std::vector<HolderItem> list(items.begin(), items.end());
        for (const LoggedChange& change : changes) {
            const size_t position = change.change.position;
            if (change.change.kind == ItemChange::Kind::Insert) {
                if (position > list.size() + 1)
                    return misfit(change, L"the file has " + Count(list.size(), L"item", L"items") + L" there");
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(position - 1), change.change.item);
                continue;
            }
            if (position > list.size()) return misfit(change, L"the file has no item " + std::to_wstring(position));
            if (!SameItem(list[position - 1], change.change.item))
                return misfit(change, L"the file holds " +
                                          DescribeItemAt(change.holderName, position, list[position - 1]) + L" there");
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(position - 1));
        }
        return std::nullopt;
    }
    size_t count = items.size();
    for (const LoggedChange& change : changes) {
        const size_t position = change.change.position;
        if (change.change.kind == ItemChange::Kind::Insert) {
            if (position == 0 || position > count + 1)
                return misfit(change, L"the file has " + Count(count, L"item", L"items") + L" there");
            ++count;
            continue;
        }
        if (position == 0 || position > count)
            return misfit(change, L"the file has no item " + std::to_wstring(position));
        const HolderItem& there = items[position - 1];
        if (!SameItem(there, change.change.item))
            return misfit(change, L"the file holds " + DescribeItemAt(change.holderName, position, there) + L" there");
        items.EraseAt(position - 1);
        --count;
    }
    return std::nullopt;
}

}  // namespace

RecoveryDecision JudgeChanges(const ChangeLogState& log, const ContentId& file, HolderItems items,
                              const std::function<bool(std::string_view objectIdUtf8)>& objectExists) {
    if (log.pending.empty()) return {Recovery::NothingPending, {}, {}};
    if (log.rewriting && file == *log.rewriting) return {Recovery::AlreadyWritten, {}, {}};
    if (!log.base || file != *log.base)
        return {Recovery::GiveUp,
                L"the file is not the content they apply to (another program changed it, or the "
                L"journal lost its last records)",
                {}};
    for (const LoggedChange& change : log.pending) {
        if (change.change.kind == ItemChange::Kind::Remove && objectExists(change.change.item.objectId.utf8()))
            return {Recovery::GiveUp,
                    L"the removal of " + DescribeItemAt(change.holderName, change.change.position, change.change.item) +
                        L" is none a fix would make: the file holds its object, so the reference is sound "
                        L"(was the journal written by another program, or by hand?)",
                    {}};
    }
    if (std::optional<std::wstring> misfit = MisfitOf(log.pending, std::move(items)))
        return {Recovery::GiveUp, *misfit, {}};
    return {Recovery::Replay, {}, {}};
}

RecoveryDecision DecideRecovery(const ChangeLogState& log, const ContentId& file, std::string text,
                                RepositoryLayout layout, HolderItems items,
                                const std::function<bool(std::string_view objectIdUtf8)>& objectExists) {
    RecoveryDecision decision = JudgeChanges(log, file, std::move(items), objectExists);
    if (decision.action != Recovery::Replay) return decision;
    try {
        decision.replayed = ChangedText(std::move(text), layout, ChangesOf(log.pending));
    } catch (const Failure& failure) {
        if (failure.number() != kErrChangeDoesNotFit) throw;
        decision = {Recovery::GiveUp, failure.description(), std::string()};
    }
    return decision;
}

std::optional<std::wstring> JudgeStagedFiles(const std::wstring& target, const ChangeLogState& log,
                                             const std::optional<ContentId>& file) {
    const std::wstring folder = FolderOf(target);
    const std::wstring fileName = target.substr(folder.size());
    std::optional<std::wstring> kept;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + StagingStemOf(fileName) + L".*" + kStagingSuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return kept;
    std::vector<std::wstring> names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsStagingNameOf(fileName, found.cFileName))
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& name : names) {
        const std::wstring path = folder + name;
        // Named by the unsettled rewrite: the content that rewrite was putting in place.
        // Kept while it is whole and neither the file nor the journal holds it otherwise.
        if (log.rewriting && name == log.rewritingStaged) {
            bool whole = false;
            try {
                whole = IdentityOfFile(path) == *log.rewriting;
            } catch (const Failure&) {
            }
            const bool heldElsewhere = file && ((log.base && *file == *log.base) || *file == *log.rewriting);
            if (whole && !heldElsewhere) {
                kept = path;
                continue;
            }
        }
        // No unsettled "rewrite" names it: it was never about to become the file, and this
        // writer, holding the journal, is the only one that stages files beside it.
        DeleteFileW(path.c_str());
    }
    return kept;
}

RepositoryWriter::RepositoryWriter(const RepositoryStore& store, Notes notes)
    : m_file(FileOfWriter(store)),
      m_notes(std::move(notes)),
      m_journal(Journal::ForWriting(m_file.journalPath, m_file.name)) {
    // Everything that may refuse the run comes before the first append.
    m_log = ReadChangeLog(m_journal);
    const std::wstring& name = m_file.name;
    if (GetFileAttributesW(m_file.path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND &&
        m_log.rewriting && !m_log.rewritingStaged.empty()) {
        // The file the journal is beside: its name without ".journal".
        const std::wstring target = m_journal.path().substr(0, m_journal.path().size() - std::wcslen(L".journal"));
        const std::wstring staged = FolderOf(m_journal.path()) + m_log.rewritingStaged;
        if (JudgeStagedFiles(target, m_log, std::nullopt) == staged)
            throw Failure(kErrCannotChange, L"vetro",
                          name + L" is missing, and the newest content its journal was writing into it is kept whole in " +
                              staged + L"; nothing was done. Rename that file to " + name + L", then run again");
    }
    std::string text = ReadRepositoryText(m_file.path, name);
    if (const DWORD attributes = GetFileAttributesW(m_file.path.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw Failure(kErrCannotChange, L"vetro",
                      L"Cannot change " + name + L": the file is read-only; nothing was done, and the file and its journal "
                      L"are kept as they are. Make the file writable, then run again");
    // A file missing when the writer began and there once read: it appeared meanwhile. The
    // journal stays the one taken.
    if (m_file.finalPath.empty()) m_file.finalPath = store.FinalPath();
    if (NameCannotBeWrittenBack(m_file.finalPath))
        throw Failure(kErrCannotChange, L"vetro",
                      L"Cannot change " + name + L": its file name holds a byte that is not valid in the file "
                      L"system's encoding, and a file written under the name Windows programs see would be another "
                      L"file; nothing was done. Rename the file, then run again");
    m_journal.CloseCutLine();
    m_lastFlush = GetTickCount();
    ContentId content = IdentifyContent(text);
    m_base = content;
    // What an archive that ended before its rename left beside the journal goes; this
    // writer, holding the journal, is the one that archives it.
    RemoveStagedFilesLeftBeside(m_journal.path() + L".old", true);
    CompleteArchive();
    Recover(text, content);
    ArchiveIfLong();
    m_repository = ParseKeepingRepository(std::move(text), name, &m_layout);
    m_base = content;
    m_dimensionId = m_repository.systemDimension.id;
    m_dimensionName = m_repository.systemDimension.name;
}

RepositoryWriter::~RepositoryWriter() {
    try {
        WriteHeldLines();
        m_journal.Flush();
    } catch (const Failure&) {
        // Written to the system already: only a power loss could take it now.
    }
}

void RepositoryWriter::Reach(const char* point) {
    ReachPoint(point);
    if (PowerCutAt(point)) {
        m_journal.CutToFlushed();
        CrashNow();
    }
}

void RepositoryWriter::Commit() {
    WriteHeldLines();
    m_journal.Flush();
    m_unflushedChanges = 0;
    m_lastFlush = GetTickCount();
}

void RepositoryWriter::Recover(std::string& text, ContentId& content) {
    const std::optional<std::wstring> keptStaged = JudgeStagedFiles(m_file.finalPath, m_log, content);
    if (m_log.pending.empty()) return;
    const std::wstring& name = m_file.name;
    const size_t count = m_log.pending.size();
    RepositoryLayout layout;
    Repository parsed = ParseRepository(text, name, &layout);
    RecoveryDecision decision = DecideRecovery(
        m_log, content, text, std::move(layout), std::move(parsed.systemDimension.items),
        [&](std::string_view id) { return parsed.FindObjectUtf8(id) != nullptr; });
    switch (decision.action) {
    case Recovery::NothingPending: return;
    case Recovery::AlreadyWritten:
        // The file took them; only the journal's record of it was missing.
        m_journal.Append(WrittenRecord(m_log.pending.back().run, content), true);
        m_notes(L"vetro: " + name + L" holds the " + Count(count, L"change", L"changes") +
                L" that an earlier run saved and wrote into it; its journal now says so");
        break;
    case Recovery::Replay: {
        BeginRun("recover");
        const std::string& changed = decision.replayed;
        try {
            content = *RewriteFile([&](ContentSink& out) {
                out.Write(changed.data(), changed.size());
                return true;
            }, std::string());
        } catch (const Failure& failure) {
            throw Failure(kErrNotWritten, L"vetro",
                          L"Cannot write the " + Count(count, L"change", L"changes") + L" an earlier run saved in the journal " +
                              m_journal.path() + L" into " + name + L" (" + ReasonOf(failure) +
                              L"); they are kept there, and vetro scan shows the file with them. Run the command again "
                              L"when the file can be written");
        }
        text = std::move(decision.replayed);
        m_base = content;
        m_run.clear();
        m_notes(L"vetro: recovered " + Count(count, L"change", L"changes") + L" to " + name +
                L" that an earlier run saved in its journal but had not yet written into the file");
        break;
    }
    case Recovery::GiveUp: {
        std::wstring why = name + L" does not fit the changes an earlier run saved in its journal: " + decision.why;
        if (keptStaged)
            why += L"; the content that run was writing is kept in " + FolderOf(m_journal.path()) + keptStaged->substr(FolderOf(*keptStaged).size());
        GiveUp(m_log.pending, why);
    }
    }
    m_log = ReadChangeLog(m_journal);
}

// The new journal an archive leaves begins with what an undo of the last fix needs, read
// from the archive that holds the history, in pieces: the records of a fix of a million
// items are never held whole. Its changes are settled by the "written" records that
// settled them in the history, so that a reader of the head keeps as few unsettled at a
// time as the fix did. A run that ends part way leaves the head's first records only,
// and the next writer writes the head again (CompleteArchive).
void RepositoryWriter::WriteArchiveHead(const ChangeLogState& log, const std::wstring& archive) {
    std::string lines = json::Write(ArchivedRecord(archive.substr(FolderOf(archive).size())), json::Layout::OneLine) + "\n";
    const LoggedRun* fix = log.LastUndoableFix();
    std::optional<Journal> history = fix && fix->end && *fix->end == m_base && fix->start ? Journal::ForReading(archive) : std::nullopt;
    if (history) {
        const LoggedRun kept = *fix;
        bool begun = false;
        auto begin = [&](const std::optional<RunHolder>& holder) {
            lines += json::Write(RunRecord(kept.id, "fix", *kept.start, std::string(), holder), json::Layout::OneLine) + "\n";
            begun = true;
        };
        bool settled = false;
        ReadChangeLog(*history, kept.id, [&](LoggedChange&& change) {
            if (!begun) begin(RunHolder{change.holderId, change.holderName});
            AppendChangeLine(lines, change.change.kind, change.change.position, change.change.item);
        }, [&](const ContentId& content) {
            // A piece ends before a "written": a head cut short leaves changes unsettled,
            // which CompleteArchive takes for a head to write again.
            if (lines.size() >= kHeadPieceBytes) {
                m_journal.AppendLines(lines, false);
                lines.clear();
            }
            lines += json::Write(WrittenRecord(kept.id, content), json::Layout::OneLine) + "\n";
            settled = true;
        });
        if (!begun) begin(std::nullopt);
        if (!settled) lines += json::Write(WrittenRecord(kept.id, *kept.end), json::Layout::OneLine) + "\n";
    }
    m_journal.AppendLines(lines, true);
}

void RepositoryWriter::CompleteArchive() {
    // An archive whose run ended after the rename and before its head was written whole:
    // the history is whole in the archive, the journal empty, or holding the head's first
    // records only (the last fix's run without its end). The head is written again.
    if (m_journal.created()) return;
    const bool empty = m_journal.size() == 0;
    if (!empty && (!m_log.startsArchived || m_log.pending.empty())) return;
    const std::wstring archive = m_journal.path() + L".old";
    ChangeLogState log;
    {
        std::optional<Journal> history = Journal::ForReading(archive);
        if (!history || history->size() == 0) return;
        log = ReadChangeLog(*history);
    }
    if (!empty) {
        const LoggedRun* fix = log.LastUndoableFix();
        if (!fix || m_log.pending.front().run != fix->id) return;
    }
    m_journal.StartAgain(std::nullopt);
    WriteArchiveHead(log, archive);
    m_log = ReadChangeLog(m_journal);
}

void RepositoryWriter::ArchiveIfLong() {
    const std::wstring archive = m_journal.path() + L".old";
    if (!m_log.pending.empty() || m_journal.size() <= TestSetting("archive-above", kArchiveAboveBytes)) return;
    m_journal.StartAgain(archive);
    WriteArchiveHead(m_log, archive);
    m_log = ReadChangeLog(m_journal);
    m_notes(L"vetro: the journal of " + m_file.name + L" was long; its history is now in " + archive);
}

void RepositoryWriter::GiveUp(const std::vector<LoggedChange>& changes, const std::wstring& why) {
    GiveUp(changes.empty() ? m_run : changes.back().run, changes.size(),
           [&](size_t index) { return DescribeChange(changes[index]); }, why);
}

void RepositoryWriter::GiveUp(const std::string& run, size_t count, const std::function<std::wstring(size_t index)>& describe,
                              const std::wstring& why) {
    m_journal.Append(AbandonedRecord(run, text::ToUtf8(why), count), true);
    std::wstring listed;
    for (size_t i = 0; i < count && i < kChangesListed; ++i) listed += (i ? L"; " : L"") + describe(i);
    if (count > kChangesListed) listed += L"; and " + std::to_wstring(count - kChangesListed) + L" more";
    throw Failure(kErrChangesGivenUp, L"vetro",
                  why + L": nothing was written, and the " + Count(count, L"change", L"changes") + L" saved in " +
                      m_journal.path() + L" are given up (the journal keeps them: " + listed +
                      L"). The file is kept as it is; run vetro again to work on it as it is now");
}

void RepositoryWriter::BeginRun(const char* command, const std::string& undoes) {
    std::string run = UtcTimestamp();
    // One run a millisecond at most: the journal is held by one run at a time.
    while (m_log.FindRun(run) || run == m_run) {
        Sleep(1);
        run = UtcTimestamp();
    }
    m_run = run;
    WriteHeldLines();
    std::optional<RunHolder> holder;
    if (!m_dimensionId.empty()) holder = RunHolder{m_dimensionId, m_dimensionName};
    m_journal.Append(RunRecord(m_run, command, m_base, undoes, holder), true);
    LoggedRun logged;
    logged.id = m_run;
    logged.command = command;
    logged.undoes = undoes;
    logged.start = m_base;
    m_log.runs.push_back(std::move(logged));
}

LoggedChange RepositoryWriter::ChangeAt(ItemChange::Kind kind, size_t position, const HolderItem& item) const {
    return LoggedChange{m_run, m_dimensionId, m_dimensionName, {kind, position, item}};
}

void RepositoryWriter::Saved(const SaveRecord& save) {
    if (save.removals.empty()) return;
    if (m_run.empty()) BeginRun("fix");
    if (save.objectId != m_dimensionId)
        throw Failure(E_INVALIDARG, L"Repository", L"A repository file stores the items of its system dimension only");
    // The history lines held go first, in the same write; when it fails they stay held
    // and the removals are not saved.
    const size_t held = m_heldLines.size();
    try {
        for (const Removal& removal : save.removals)
            AppendChangeLine(m_heldLines, ItemChange::Kind::Remove, removal.position, removal.item);
        m_journal.AppendLines(m_heldLines, false);
    } catch (...) {
        m_heldLines.resize(held);
        throw;
    }
    m_heldLines.clear();
    m_unflushedChanges += save.removals.size();
    for (const Removal& removal : save.removals) m_unwritten.push_back({ItemChange::Kind::Remove, removal.position, removal.item});
    if (m_unflushedChanges >= kFlushAfterChanges || GetTickCount() - m_lastFlush >= kFlushAfterMs) Commit();
    Reach("saved");
    if (m_unwritten.size() >= TestSetting("rewrite-after", kRewriteAfter)) WriteChanges();
}

RunChanges RepositoryWriter::ChangesOfRun(const std::string& run, size_t expected) {
    RunChanges kept;
    kept.changes.reserve(expected);
    ReadChangeLog(m_journal, run, [&](LoggedChange&& change) {
        if (kept.changes.empty()) kept.holder = RunHolder{change.holderId, change.holderName};
        kept.changes.push_back(std::move(change.change));
    });
    return kept;
}

void RepositoryWriter::Restore(std::vector<ItemChange> insertions) {
    if (m_run.empty()) BeginRun("undo");
    m_unjournaled += insertions.size();
    if (m_unwritten.empty()) {
        m_unwritten = std::move(insertions);
        return;
    }
    m_unwritten.insert(m_unwritten.end(), std::make_move_iterator(insertions.begin()), std::make_move_iterator(insertions.end()));
}

void RepositoryWriter::NoteLines(const std::string& lines) { m_heldLines += lines; }

void RepositoryWriter::WriteHeldLines() {
    if (m_heldLines.empty()) return;
    m_journal.AppendLines(m_heldLines, false);
    m_heldLines.clear();
}

std::optional<ContentId> RepositoryWriter::RewriteFile(const std::function<bool(ContentSink& out)>& produce,
                                                       std::string before) {
    StagedReplacement staged(m_file.finalPath);
    {
        StagedSink sink(staged);
        WatchedSink watched(sink, m_base.size / 2);
        if (!produce(watched)) return std::nullopt;  // the staged file goes with `staged`
    }
    const ContentId content = staged.Finish();
    // Never a file that vetro would refuse to read.
    const uint64_t limit = TestSetting("max-file-bytes", static_cast<unsigned long>(kMaxRepositoryFileBytes));
    if (content.size > limit)
        throw Failure(kErrCannotChange, L"vetro",
                      m_file.name + L" would hold " + std::to_wstring(content.size) + L" bytes, more than the " +
                          std::to_wstring(limit) + L" a repository file may hold");
    const std::wstring stagedPath = staged.stagingPath();
    before += json::Write(RewriteRecord(m_run, content, stagedPath.substr(FolderOf(stagedPath).size())), json::Layout::OneLine) + "\n";
    m_journal.AppendLines(before, true);
    Reach("before-replace");
    staged.Commit();
    Reach("after-replace");
    m_journal.Append(WrittenRecord(m_run, content), true);
    return content;
}

std::vector<ItemChange> RepositoryWriter::WriteChanges() {
    Commit();
    if (m_unwritten.empty()) return {};
    Reach("before-rewrite");
    const std::wstring& name = m_file.name;
    // The changes the journal holds come first in m_unwritten, the rest after them.
    const size_t journaled = m_unwritten.size() - m_unjournaled;
    // What cannot be written gives up what the journal holds, and drops what it does not.
    auto refuse = [&](const std::wstring& why) {
        m_unwritten.resize(journaled);
        m_unjournaled = 0;
        std::vector<ItemChange> saved = std::move(m_unwritten);
        m_unwritten.clear();
        if (!saved.empty())
            GiveUp(m_run, saved.size(), [&](size_t index) {
                return DescribeChange(ChangeAt(saved[index].kind, saved[index].position, saved[index].item));
            }, why);
        throw Failure(kErrCannotChange, L"vetro", why + L"; nothing was written");
    };
    std::string before;
    for (size_t i = journaled; i < m_unwritten.size(); ++i)
        AppendChangeLine(before, m_unwritten[i].kind, m_unwritten[i].position, m_unwritten[i].item);
    const std::vector<ItemChange>& changes = m_unwritten;
    RepositoryLayout written;
    std::optional<ContentId> content;
    const unsigned long long journalBefore = m_journal.size();
    try {
        content = RewriteFile(
            [&](ContentSink& out) {
                FileSource source(m_file.path);
                ContentId read;
                written = WriteChangedItems(source, m_layout, changes, out, read);
                return read == m_base;
            },
            std::move(before));
    } catch (const Failure& failure) {
        if (failure.number() == kErrChangeDoesNotFit)
            refuse(L"the changes do not fit " + name + L" (" + failure.description() + L")");
        // Insertions journaled with the rewrite that then failed are given up, so that no
        // later run carries out an undo that was reported as not done.
        if (m_unjournaled > 0 && m_journal.size() > journalBefore) {
            try {
                m_journal.Append(AbandonedRecord(m_run, text::ToUtf8(ReasonOf(failure)), m_unjournaled), true);
            } catch (const Failure&) {
                // The next writer finds them unsettled and judges them by the file.
            }
        }
        m_unwritten.resize(journaled);
        m_unjournaled = 0;
        if (failure.number() == kErrCannotChange)
            throw Failure(kErrCannotChange, L"vetro", failure.description() + L"; nothing was written, and the file is as it was");
        if (journaled == 0)
            throw Failure(kErrNotWritten, L"vetro", L"Cannot write " + name + L" (" + ReasonOf(failure) + L"); nothing was written");
        throw Failure(kErrNotWritten, L"vetro",
                      L"Cannot write " + name + L" (" + ReasonOf(failure) + L"): the " + Count(journaled, L"change", L"changes") +
                          L" are saved in its journal " + m_journal.path() + L" and not yet in the file; vetro scan " + name +
                          L" shows the file with them, and vetro fix " + name + L" writes them when the file can be written");
    }
    if (!content) refuse(name + L" changed on disk while vetro was changing it");
    m_layout = std::move(written);
    m_base = *content;
    m_writtenCount += m_unwritten.size();
    m_unjournaled = 0;
    std::vector<ItemChange> done;
    done.swap(m_unwritten);
    return done;
}

bool RepositoryWriter::FileHoldsWhatWasWritten() const {
    try {
        return IdentityOfFile(m_file.path) == m_base;
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace plov::store
