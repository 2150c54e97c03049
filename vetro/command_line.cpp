/*
 * Turns the program's arguments into an Options, or throws a UsageError whose text tells the user
 * what to change. One pass over the arguments sets the options and gathers the operands; only
 * after it is the first operand read as the command and the rest as paths, and then the
 * combinations are checked, since an option may stand before the command it goes with. Help and
 * version return from inside the pass, so nothing after them is looked at. The helpers move the
 * pass's index when an option's value is an argument of its own.
 */
#include "command_line.h"

#include "plugin_client.h"
#include "vetro_version.h"

namespace plov::vetro {

namespace {

// Two steps, because ## pastes its operand unexpanded: going through VETRO_WIDEN first turns
// VETRO_VERSION_TEXT into its string literal, and only then is the L put before it.
#define VETRO_WIDEN2(text) L##text
#define VETRO_WIDEN(text) VETRO_WIDEN2(text)

// "--name=value" or "--name value".
std::wstring OptionValue(const std::vector<std::wstring>& arguments, size_t& index, const std::wstring& name) {
    const std::wstring& argument = arguments[index];
    // Callers have matched the argument with Names, so a longer one has '=' right after the name:
    // "--run=X" gives "X". "--run=" gives an empty value, which is left to the caller to refuse.
    if (argument.size() > name.size() && argument[name.size()] == L'=') return argument.substr(name.size() + 1);
    if (index + 1 >= arguments.size()) throw UsageError(name + L" needs a value");
    // Moves the caller's index onto the value, so that the loop does not read it again as an
    // option or operand. The value is taken whatever it begins with.
    return arguments[++index];
}

// Gives an Options in which only the command is set, so that help and version carry nothing over
// from the options read before them.
Options Only(Options::Command command) {
    Options options;
    options.command = command;
    return options;
}

unsigned JobCount(const std::wstring& text) {
    // At most four digits, so stoul can neither throw nor go out of range. Any other text counts
    // as 0 and is refused by the range check below: "0008" reads as 8, while "", "-3" and "12345"
    // are all refused.
    const bool digits = !text.empty() && text.size() <= 4 && text.find_first_not_of(L"0123456789") == std::wstring::npos;
    const unsigned count = digits ? static_cast<unsigned>(std::stoul(text)) : 0;
    if (count < 1 || count > kMostJobs)
        throw UsageError(L"-j needs a number of files from 1 to " + std::to_wstring(kMostJobs) + L", not " + text);
    return count;
}

// The whole name must match, alone or with '=' after it: "--run" and "--run=X" do, "--running"
// does not and ends as an unknown option.
bool Names(const std::wstring& argument, const std::wstring& name) {
    return argument == name || argument.rfind(name + L"=", 0) == 0;
}

}  // namespace

Options ParseCommandLine(const std::vector<std::wstring>& arguments) {
    Options options;
    options.collection = kDefaultCollection;
    std::optional<Options::Command> command;
    std::vector<std::wstring> operands;
    bool onlyOperands = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::wstring& argument = arguments[index];
        if (!onlyOperands && (argument == L"-h" || argument == L"--help" || argument == L"/?")) {
            // Returned before the checks after the loop, so help needs no command. A bad argument
            // that stands earlier has already thrown, and after "--" these spellings are plain
            // operands.
            return Only(Options::Command::Help);
        } else if (onlyOperands || argument.empty() || argument[0] != L'-' || argument == L"-") {
            // An empty argument and a lone "-" count as operands too. The test for empty comes
            // before argument[0] is looked at, and an empty path gets its own message after the
            // loop.
            operands.push_back(argument);
        } else if (argument == L"--") {
            // Lets a file whose name begins with '-' be given: in "scan -- -a.json" the last
            // argument is a path. A second "--" is itself an operand.
            onlyOperands = true;
        } else if (argument == L"--version") {
            // The version report covers the collection's DLL, so a --collection read so far is
            // carried over. One that follows --version is not read.
            Options version = Only(Options::Command::Version);
            version.collection = options.collection;
            return version;
        } else if (argument == L"--json") {
            options.json = true;
        } else if (argument == L"--dry-run") {
            options.dryRun = true;
        } else if (argument == L"-q" || argument == L"--quiet") {
            options.quiet = true;
        } else if (argument == L"--list") {
            options.listRuns = true;
        } else if (Names(argument, L"--collection")) {
            options.collection = OptionValue(arguments, index, L"--collection");
            if (options.collection.empty()) throw UsageError(L"--collection needs a ProgID");
        } else if (Names(argument, L"--run")) {
            std::wstring run = OptionValue(arguments, index, L"--run");
            // Only the characters are checked, not their order or number, so a text that passes
            // may still name no run in the journal.
            if (run.empty() || run.find_first_not_of(L"0123456789-:.TZ") != std::wstring::npos)
                throw UsageError(L"--run needs a run as the journal names it, as 2026-12-22T10:04:05.123Z");
            // The check above left only ASCII characters, so narrowing each wchar_t to a char
            // loses nothing.
            options.undoRun = std::string(run.begin(), run.end());
        } else if (Names(argument, L"--jobs") || argument.rfind(L"-j", 0) == 0) {
            // Takes "--jobs=4", "--jobs 4", "-j4" and "-j 4". Any argument that begins with "-j"
            // comes here, so "-j=4" and "-json" pass "=4" and "son" to JobCount, which refuses
            // them.
            std::wstring count;
            if (argument.rfind(L"--jobs", 0) == 0) {
                count = OptionValue(arguments, index, L"--jobs");
            } else if (argument.size() > 2) {
                count = argument.substr(2);
            } else {
                if (index + 1 >= arguments.size()) throw UsageError(L"-j needs a number of files");
                count = arguments[++index];
            }
            options.jobs = JobCount(count);
        } else if (Names(argument, L"--junit")) {
            // Remembers which spelling was used, since only --junit=FILE may replace an existing
            // file that holds JSON; "--junit FILE" may have swallowed the repository's name. When
            // the option is repeated, the last one sets both fields.
            options.junitFileAttached = argument != L"--junit";
            options.junitFile = OptionValue(arguments, index, L"--junit");
            if (options.junitFile->empty()) throw UsageError(L"--junit needs a file name");
        } else if (Names(argument, L"--shard")) {
            const std::wstring shard = OptionValue(arguments, index, L"--shard");
            options.shard = ParseShard(shard);
            if (!options.shard)
                throw UsageError(L"--shard needs K/N, the K-th of N shares (1 <= K <= N <= " + std::to_wstring(kMostShards) +
                                 L"), not " + shard);
        } else if (Names(argument, L"--trace")) {
            // The spelling matters here as for --junit: without a repository, an existing trace
            // file is replaced only when it was given as --trace=FILE.
            options.traceFileAttached = argument != L"--trace";
            options.traceFile = OptionValue(arguments, index, L"--trace");
            if (options.traceFile->empty()) throw UsageError(L"--trace needs a file name");
        } else {
            throw UsageError(L"unknown option " + argument);
        }
    }

    // Reached with options alone as well as with no arguments: "vetro --json" stops here.
    if (operands.empty()) throw UsageError(L"no command given; use scan, fix or undo");
    // The command is the first operand, not the first argument: "--dry-run fix a.json" leaves the
    // operands "fix" and "a.json". The comparison is exact, so "Scan" is unknown.
    if (operands[0] == L"scan") {
        options.command = Options::Command::Scan;
    } else if (operands[0] == L"fix") {
        options.command = Options::Command::Fix;
    } else if (operands[0] == L"undo") {
        options.command = Options::Command::Undo;
    } else {
        throw UsageError(L"unknown command " + operands[0] + L"; use scan, fix or undo");
    }
    for (size_t index = 1; index < operands.size(); ++index) {
        // Refused rather than dropped, because with no path left a scan or fix would run on the
        // built-in sample instead of the file the user meant.
        if (operands[index].empty()) throw UsageError(L"no file name given: the repository's name is empty");
        options.paths.push_back(operands[index]);
    }
    // Set for exactly one path; with none or several it keeps its default, and paths is what tells
    // them apart.
    if (options.paths.size() == 1) options.repository = options.paths[0];
    // From here on each check needs the final command and paths. The first that fails throws, so
    // their order decides which message a user with several mistakes sees.
    if (options.json && options.command != Options::Command::Scan) throw UsageError(L"--json goes with scan only");
    // Only scan, fix and undo get this far, so refusing scan leaves the two commands that change a
    // file.
    if (options.dryRun && options.command == Options::Command::Scan) throw UsageError(L"--dry-run goes with fix and undo");
    if (options.undoRun && options.command != Options::Command::Undo) throw UsageError(L"--run goes with undo only");
    if (options.listRuns && options.command != Options::Command::Undo) throw UsageError(L"--list goes with undo only");
    // "scan --junit sales.json" takes sales.json as the report and leaves no path, which the
    // message points out. The check holds for --junit=FILE too, so a report needs a repository in
    // either spelling.
    if (options.junitFile && options.paths.empty())
        throw UsageError(L"--junit " + *options.junitFile +
                         L": no repository is given: was it meant as the repository? The report's name comes first: "
                         L"vetro " + CommandName(options.command) + L" --junit REPORT.xml REPOSITORY...");
    // Undo has no built-in sample to fall back on. This comes after the --junit check, so "undo
    // --junit a.json" gets the more exact message there.
    if (options.command == Options::Command::Undo && options.paths.empty())
        throw UsageError(L"undo needs the repository file whose journal holds the fix");
    // Both options divide files among processes or CI jobs, and without a path there are none to
    // divide. When both are given, the message names -j.
    if (options.paths.empty() && (options.jobs || options.shard))
        throw UsageError(std::wstring(options.jobs ? L"-j" : L"--shard") +
                         L" goes with repository files; the built-in sample is one run");
    // What undo would do, and what the journal holds, are read from one repository's journal.
    if (options.command == Options::Command::Undo && (options.listRuns || options.dryRun)) {
        // With both options set this says --list, but the next line refuses that pair, so in the
        // messages that use it the name is the one the user gave.
        const std::wstring what = options.listRuns ? L"undo --list" : L"undo --dry-run";
        if (options.listRuns && options.dryRun) throw UsageError(L"--list and --dry-run are two commands: give one");
        // --run picks a single run, which suits --dry-run but not a list of them all.
        if (options.listRuns && options.undoRun) throw UsageError(L"--list lists every run; --run goes with undo and undo --dry-run");
        // The two commands read a single journal, so options that spread or report work over files
        // are refused, even with one path. An undo without --list or --dry-run skips this block
        // and may take several files.
        if (options.paths.size() > 1 || options.jobs || options.junitFile || options.shard)
            throw UsageError(what + L" reads the journal of one repository file: name one file (-j, --shard, --junit and "
                                    L"several files go with undo itself)");
        if (options.traceFile) throw UsageError(what + L" runs no test, so it has no trace: leave out --trace");
    }
    return options;
}

// Gives the name as it is typed on the command line. Version falls to the default, so every path
// returns a literal, which lives as long as the program and needs no freeing.
const wchar_t* CommandName(Options::Command command) noexcept {
    switch (command) {
    case Options::Command::Scan: return L"scan";
    case Options::Command::Fix: return L"fix";
    case Options::Command::Undo: return L"undo";
    case Options::Command::Help: return L"help";
    default: return L"version";
    }
}

std::wstring UsageText() {
    // The first run of literals is made a std::wstring so that + can join kDefaultCollection and
    // the rest to it. Everything else is fixed text, so a change to an option or a rule in
    // ParseCommandLine has to be made here by hand as well.
    return std::wstring(L"Usage: vetro scan [-q] [--json] [-j N] [--shard K/N] [--junit FILE] [REPOSITORY...]\n"
                        L"       vetro fix [-q] [--dry-run] [-j N] [--shard K/N] [--junit FILE] [REPOSITORY...]\n"
                        L"       vetro undo [-q] [--run RUN] [-j N] [--shard K/N] [--junit FILE] REPOSITORY...\n"
                        L"       vetro undo --list REPOSITORY\n"
                        L"       vetro undo --dry-run [--run RUN] REPOSITORY\n"
                        L"       vetro --help | /? | --version\n"
                        L"\n"
                        L"Runs the tests of a test collection plug-in against a metadata repository.\n"
                        L"\n"
                        L"  scan       run every test of the collection and show the problems found: a\n"
                        L"             table on standard output; on a terminal also a progress bar and\n"
                        L"             each problem as it is found, on standard error\n"
                        L"  fix        scan, apply every problem's default fix, then scan again;\n"
                        L"             each removal is saved in REPOSITORY.journal before the fix goes on,\n"
                        L"             and the file is rewritten once, when the fixes are done\n"
                        L"  undo       put back the items the last fix (or RUN, as the journal names it)\n"
                        L"             removed, each at its position; then scan again. --list lists the runs\n"
                        L"             REPOSITORY.journal holds, --dry-run shows what undo would put back;\n"
                        L"             both read one repository's journal and change nothing\n"
                        L"  REPOSITORY a repository file (JSON), or a folder: the *.json files directly\n"
                        L"             in it; the built-in sample (which a fix changes in memory only)\n"
                        L"             is used only when no REPOSITORY is given. A file named twice\n"
                        L"             (by any name or link) is run once. Several files: each report\n"
                        L"             whole, in the order given, then a summary\n"
                        L"\n"
                        L"Options:\n"
                        L"  --collection PROGID  the test collection to create (default ") +
           kDefaultCollection +
           L")\n"
           L"  --json               scan: print the problems as JSON on standard output\n"
           L"  --dry-run            fix: show the fixes that would be applied; undo: show the items that\n"
           L"                       would be put back; change nothing\n"
           L"  --list               undo: list the runs of the journal (run, time, changes, undone)\n"
           L"  -q, --quiet          print the summary and the failures only: no progress bar, no\n"
           L"                       problem as it is found, no table of records, no line per fix\n"
           L"                       that succeeded (several files: no file's report, the summary)\n"
           L"  --trace FILE         write the trace lines the plug-in sends to the logging service to FILE,\n"
           L"                       at the end of the run; FILE may not be the repository, its journal or\n"
           L"                       a file of vetro's beside it. Without REPOSITORY, an existing FILE is\n"
           L"                       refused as a likely forgotten repository name: write --trace=FILE\n"
           L"                       to replace it with the trace of a run on the built-in sample\n"
           L"                       (several files: one per repository, its place in the run and its\n"
           L"                       name before FILE's extension: nightly.log gives nightly.1.sales.log)\n"
           L"  -j, --jobs N         run up to N files at once, each in a process of its own\n"
           L"                       (default: one per processor)\n"
           L"  --shard K/N          run only the K-th of N shares of the files, for N CI jobs that\n"
           L"                       split them: a file's share depends on its name alone\n"
           L"  --junit FILE         write the run as JUnit XML to FILE, for a CI server; an existing\n"
           L"                       FILE that holds JSON is refused as a likely repository (--junit=FILE\n"
           L"                       replaces it)\n"
           L"  -h, --help, /?       show this help\n"
           L"  --version            show vetro's version, the collection's registered DLL and its\n"
           L"                       file version, and the journal's format\n"
           L"\n"
           L"Names and texts from the repository are shown with control and format characters\n"
           L"as <U+XXXX>; --json writes them as \\u escapes. On a terminal the table fits its\n"
           L"width, long texts wrapped; into a file or a pipe its lines are whole.\n"
           L"\n"
           L"Exit status: 0 nothing found (fix: nothing left), 1 problems found (fix: problems left),\n"
           L"2 failure (bad command line, unreadable repository, a test or fix that failed, output\n"
           L"that cannot be written), 130 interrupted (Ctrl-C): the fixes applied before are saved\n"
           L"and written. Of several files: 130 interrupted, else 2 any failed, else 1 any has\n"
           L"problems left, else 0. undo --list: 0; undo --dry-run: 0 undo would put items back,\n"
           L"2 it would refuse.\n";
}

// The pieces are joined as adjacent literals, with no + at run time, so VETRO_VERSION_TEXT has to
// be a macro for a plain string literal: a variable could not take the L prefix.
std::wstring VersionText() { return L"vetro " VETRO_WIDEN(VETRO_VERSION_TEXT) L"\n"; }

}  // namespace plov::vetro
