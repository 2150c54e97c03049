// One repository file's run of scan, fix or undo, as a run of that file alone makes it:
// the store it reads and writes, the plug-in's test collection and the console's test
// log, the scans, the fixes and their journal, the put-back of an undo, and what the run
// came to (FileOutcome). Its commands are in scan, fix and undo rooms of their own:
// repository_run.cpp (the scans the others share), fix_run.cpp, undo_run.cpp.
#pragma once

#include "change_log.h"
#include "command_line.h"
#include "console.h"
#include "console_test_log.h"
#include "file_outcome.h"
#include "host_components.h"
#include "open_repository.h"
#include "plugin_client.h"
#include "report.h"
#include "repository_store.h"
#include "write_protocol.h"
#include "vetro_commands.h"

#include <optional>
#include <string>
#include <vector>

namespace plov::vetro {

// A fix the run would apply: a record with a default fix and a known target.
struct PlannedFix {
    const FoundRecord* record;
    const RemovalTarget* target;  // the record's
};

class RepositoryRun {
public:
    RepositoryRun(const Options& options, const Output& out, const Output& errors, const HostComponents& components,
                  const RunContext& context, FileOutcome& outcome)
        : m_options(options),
          m_out(out),
          m_errors(errors),
          m_components(components),
          m_context(context),
          m_outcome(outcome),
          m_store(options.repository ? store::RepositoryStore::File(*options.repository)
                                     : store::RepositoryStore::BuiltInSample()),
          m_log(MakeObject<ConsoleTestLog>(errors, options.quiet)) {}

    // Each returns the run's exit status; failures of the file's own raise a Failure, an
    // interrupt between steps RunInterrupted.
    int Scan();
    int Fix();
    int Undo();

private:
    // The scans, shared by the commands (repository_run.cpp).

    static int StatusOf(const ScanReport& report);
    // The collection is made, and its tests read, once per run, after the first
    // repository has loaded: a file that does not load is reported alone.
    const std::vector<ComPtr<ITest>>& Tests();
    // An interrupt, noticed by the test log, stops the test at its next progress event; a
    // write of the progress or of a problem that failed does the same.
    ScanReport ScanWith(OpenRepository& repository, RecordReading reading = RecordReading::All);
    // The scan after the fixes or the put-back, to show what is left.
    int ScanAgain(OpenRepository& repository);
    // The repository as read, its items counted for the outcome.
    platform::Repository Counted(platform::Repository repository);
    // The tests of the latest scan, for the outcome.
    void Keep(const ScanReport& report);
    // How the tables of the run are shown: fitted to a terminal, or quiet.
    TableForm Form() const { return {m_out.columns(), m_options.quiet}; }
    // A line of the run's own on standard output, left out by -q.
    void Say(const std::wstring& line) const {
        if (!m_options.quiet) m_out.Line(line);
    }
    // The JUnit test cases of the file's last scan, when the run writes them.
    void WriteCases(const ScanReport& report);
    // A failure of the file's run, told on standard error and kept as its outcome's reason.
    void Tell(const std::wstring& message);
    // The store's notes go where the run's errors go.
    store::Notes Notes() const;
    OpenRepository::SaveHook SampleSaves();

    // The fixes (fix_run.cpp).

    struct Outcome {
        bool allSucceeded = false;
        bool interrupted = false;
        size_t applied = 0;  // fixes run, whatever their result
        size_t succeeded = 0;
    };
    enum class WriteState { Written, KeptInJournal, GivenUp };

    // The fixes to apply, the highest position of each holder first, so that a removal
    // never moves an item that a later fix refers to.
    std::vector<PlannedFix> Plan(const ScanReport& report, bool& failed);
    // Applies the fixes in order until one fails to save or the run is interrupted. After a
    // failed save the repository in memory differs from the stored one, and a later save
    // would store a removal that was reported as failed: the run stops there.
    Outcome ApplyAll(const std::vector<PlannedFix>& plan, OpenRepository& repository, store::RepositoryWriter* writer);
    // What came of the fixes; when their removals could not be written into the file it
    // says so, for they are only in the journal.
    void PrintSummary(const Outcome& outcome, size_t planned, WriteState state);
    int Interrupted(size_t applied, size_t planned);
    static OpenRepository::SaveHook WriterSaves(store::RepositoryWriter& writer);

    // The put-back (undo_run.cpp).

    const store::LoggedRun* RunToUndo(const store::ChangeLogState& log, const store::ContentId& content,
                                      const std::wstring& journalPath, std::wstring& why) const;
    int UndoDryRun();
    int ListRuns();
    // The items an undo puts back (or would), in the order it puts them back.
    void PrintPutBack(const wchar_t* verb, const store::RunHolder& holder, const std::vector<store::ItemChange>& putBack,
                      const std::wstring& runName, const wchar_t* ending);
    int Refuse(const std::wstring& why);
    int UndoInterrupted(const std::wstring& when);
    static RemovalTarget TargetOf(const store::RunHolder& holder, const store::ItemChange& change);

    const Options& m_options;
    const Output& m_out;
    const Output& m_errors;
    const HostComponents& m_components;
    const RunContext& m_context;
    FileOutcome& m_outcome;
    std::vector<double> m_testSeconds;
    store::RepositoryStore m_store;
    ComPtr<ConsoleTestLog> m_log;
    std::optional<TestCollectionClient> m_collection;
    std::vector<ComPtr<ITest>> m_tests;
};

}  // namespace plov::vetro
