// vetro's command line: options before or after the command, values in both forms, and
// one clear message for each mistake.
#include "command_line.h"
#include "many_files.h"
#include "file_list.h"
#include "plugin_client.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using plov::vetro::Options;
using plov::vetro::ParseCommandLine;
using plov::vetro::UsageError;

// Each row is parsed on its own and compared field by field. Repository and trace are optionals,
// so a name that was not given (nullopt) is told apart from an empty one.
TEST(CommandLine, ReadsCommandsOptionsAndTheRepository) {
    struct Case {
        std::vector<std::wstring> arguments;
        Options::Command command;
        std::optional<std::wstring> repository;
        std::wstring collection;
        std::optional<std::wstring> trace;
        bool json;
        bool dryRun;
    };
    const std::wstring standard = plov::vetro::kDefaultCollection;
    for (const Case& c : {
             // Options may stand on either side of the command: --trace t.txt comes before fix in
             // the third row. --version and -h win over a command already read, so scan --version
             // gives Version. After -- a word is a file name even when it looks like an option, as
             // --odd-name.json and /? do.
             Case{{L"scan"}, Options::Command::Scan, std::nullopt, standard, std::nullopt, false, false},
             Case{{L"scan", L"r.json", L"--json"}, Options::Command::Scan, L"r.json", standard, std::nullopt, true, false},
             Case{{L"--trace", L"t.txt", L"fix", L"--dry-run", L"r.json"}, Options::Command::Fix, L"r.json", standard,
                  L"t.txt", false, true},
             Case{{L"fix", L"--collection=Other.Collection", L"--trace=t.txt"}, Options::Command::Fix, std::nullopt,
                  L"Other.Collection", L"t.txt", false, false},
             Case{{L"scan", L"--", L"--odd-name.json"}, Options::Command::Scan, L"--odd-name.json", standard,
                  std::nullopt, false, false},
             Case{{L"scan", L"--version"}, Options::Command::Version, std::nullopt, L"", std::nullopt, false, false},
             Case{{L"fix", L"-h"}, Options::Command::Help, std::nullopt, L"", std::nullopt, false, false},
             Case{{L"/?"}, Options::Command::Help, std::nullopt, L"", std::nullopt, false, false},
             Case{{L"scan", L"--", L"/?"}, Options::Command::Scan, L"/?", standard, std::nullopt, false, false},
         }) {
        Options options = ParseCommandLine(c.arguments);
        EXPECT_EQ(options.command, c.command) << c.arguments.size();
        EXPECT_EQ(options.repository, c.repository);
        // The Version and Help rows hold an empty collection only to fill the field; what the
        // parser leaves there is not checked.
        if (c.command == Options::Command::Scan || c.command == Options::Command::Fix) {
            EXPECT_EQ(options.collection, c.collection);
        }
        EXPECT_EQ(options.traceFile, c.trace);
        EXPECT_EQ(options.json, c.json);
        EXPECT_EQ(options.dryRun, c.dryRun);
    }
}

// Only the attached form may replace an existing file when no repository is given.
TEST(CommandLine, TellsWhetherTheTraceFileWasAttachedToItsOption) {
    EXPECT_FALSE(ParseCommandLine({L"scan", L"--trace", L"t.txt"}).traceFileAttached);
    EXPECT_TRUE(ParseCommandLine({L"scan", L"--trace=t.txt"}).traceFileAttached);
    // The last --trace decides: the attached t.txt sets the flag, and the separate u.txt after it
    // must clear it again. A flag that is only ever set would let u.txt pass as attached.
    EXPECT_FALSE(ParseCommandLine({L"scan", L"--trace=t.txt", L"--trace", L"u.txt"}).traceFileAttached);
}

TEST(CommandLine, ReadsQuietInBothSpellingsWithEveryCommand) {
    // The vector type is written out because nested braces alone give the loop no type to deduce.
    for (const std::vector<std::wstring>& arguments :
         std::vector<std::vector<std::wstring>>{{L"scan", L"-q"}, {L"--quiet", L"fix", L"a.json"}, {L"undo", L"a.json", L"-q"}})
        EXPECT_TRUE(ParseCommandLine(arguments).quiet);
    EXPECT_FALSE(ParseCommandLine({L"scan"}).quiet);
    // The spaces are part of the match: the help text must show both spellings together with two
    // spaces on either side.
    EXPECT_THAT(plov::vetro::UsageText(), ::testing::HasSubstr(L"  -q, --quiet  "));
}

// Each row must end in a UsageError whose message equals the expected text in full, so rewording a
// message means changing it here too.
TEST(CommandLine, NamesEachMistake) {
    struct Case {
        std::vector<std::wstring> arguments;
        std::wstring message;
    };
    // 0 and 65 lie just outside the accepted 1 to 64. A -j with no word after it has a message of
    // its own, apart from one whose value is no number. An empty file name is refused even between
    // two good ones. In scan --junit r.xml the separate word becomes the report's name, which
    // leaves no repository, so the message asks whether it was meant as one.
    for (const Case& c : {
             Case{{}, L"no command given; use scan, fix or undo"},
             Case{{L"scan", L""}, L"no file name given: the repository's name is empty"},
             Case{{L"fix", L"--run", L"2026-12-22T10:04:05.123Z", L"s.json"}, L"--run goes with undo only"},
             Case{{L"undo"}, L"undo needs the repository file whose journal holds the fix"},
             Case{{L"check"}, L"unknown command check; use scan, fix or undo"},
             Case{{L"scan", L"--verbose"}, L"unknown option --verbose"},
             Case{{L"scan", L"a.json", L"", L"b.json"}, L"no file name given: the repository's name is empty"},
             Case{{L"scan", L"-j", L"0", L"a.json"}, L"-j needs a number of files from 1 to 64, not 0"},
             Case{{L"scan", L"--jobs=65", L"a.json"}, L"-j needs a number of files from 1 to 64, not 65"},
             Case{{L"scan", L"-jfour", L"a.json"}, L"-j needs a number of files from 1 to 64, not four"},
             Case{{L"scan", L"a.json", L"-j"}, L"-j needs a number of files"},
             Case{{L"scan", L"--junit="}, L"--junit needs a file name"},
             Case{{L"scan", L"--junit", L"r.xml"}, L"--junit r.xml: no repository is given: was it meant as the repository? "
                                                   L"The report's name comes first: vetro scan --junit REPORT.xml REPOSITORY..."},
             Case{{L"fix", L"-j", L"2"}, L"-j goes with repository files; the built-in sample is one run"},
             Case{{L"scan", L"--trace"}, L"--trace needs a value"},
             Case{{L"scan", L"--collection="}, L"--collection needs a ProgID"},
             Case{{L"fix", L"--json"}, L"--json goes with scan only"},
             Case{{L"scan", L"--dry-run"}, L"--dry-run goes with fix and undo"},
             Case{{L"undo", L"--dry-run", L"--shard", L"1/2", L"s.json"},
                  L"undo --dry-run reads the journal of one repository file: name one file (-j, --shard, --junit and "
                  L"several files go with undo itself)"},
             Case{{L"undo", L"--list"}, L"undo needs the repository file whose journal holds the fix"},
             Case{{L"fix", L"--list", L"s.json"}, L"--list goes with undo only"},
         }) {
        try {
            ParseCommandLine(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

// Several PATHs, each kept as given; -j and --junit in all their forms.
TEST(CommandLine, ReadsManyFilesTheJobsAndTheJunitReport) {
    struct Case {
        std::vector<std::wstring> arguments;
        std::vector<std::wstring> paths;
        std::optional<unsigned> jobs;
        std::optional<std::wstring> junit;
    };
    // The count is read from -j 8, -j3, --jobs 64 and --jobs=1; 1 and 64 are the ends of the
    // accepted range. In the last row -j follows --, so it is a path and jobs stays unset.
    for (const Case& c : {
             Case{{L"scan", L"a.json", L"b.json", L"folder"}, {L"a.json", L"b.json", L"folder"}, std::nullopt, std::nullopt},
             Case{{L"fix", L"-j", L"8", L"a.json"}, {L"a.json"}, 8u, std::nullopt},
             Case{{L"fix", L"a.json", L"-j3", L"b.json"}, {L"a.json", L"b.json"}, 3u, std::nullopt},
             Case{{L"undo", L"--jobs", L"64", L"a.json", L"b.json"}, {L"a.json", L"b.json"}, 64u, std::nullopt},
             Case{{L"scan", L"--jobs=1", L"--junit", L"r.xml", L"a.json"}, {L"a.json"}, 1u, L"r.xml"},
             Case{{L"scan", L"--junit=out/r.xml", L"--", L"-j"}, {L"-j"}, std::nullopt, L"out/r.xml"},
         }) {
        const Options options = ParseCommandLine(c.arguments);
        // The order counts, and folder stays the single word that was given: parsing does not
        // replace it by the files inside.
        EXPECT_EQ(options.paths, c.paths);
        // repository is set only for exactly one path, so nullopt does not mean that no file was
        // named: a.json, b.json and folder together give nullopt too.
        EXPECT_EQ(options.repository, c.paths.size() == 1 ? std::optional<std::wstring>(c.paths[0]) : std::nullopt);
        EXPECT_EQ(options.jobs, c.jobs);
        EXPECT_EQ(options.junitFile, c.junit);
    }
}

// The trace file of each of several repositories: the run's name, the file's place in the
// run and the repository's name without .json, before the trace's own extension.
TEST(CommandLine, NamesATraceFilePerRepository) {
    using plov::vetro::TraceFileOf;
    EXPECT_EQ(TraceFileOf(L"nightly.log", 2, L"stock.json"), L"nightly.2.stock.log");
    // The example --help gives, as docs/vetro.md and README.md give it.
    EXPECT_EQ(TraceFileOf(L"nightly.log", 1, L"sales.json"), L"nightly.1.sales.log");
    // Ties the help text to the result checked just above, so neither can change alone.
    EXPECT_THAT(plov::vetro::UsageText(), ::testing::HasSubstr(L"nightly.log gives nightly.1.sales.log"));
    // The trace keeps its own folder, logs, while the repository's folder is dropped. The .json
    // ending is recognised in capitals too, and Sales keeps its case.
    EXPECT_EQ(TraceFileOf(L"logs\\run.txt", 1, L"D:\\data\\Sales.JSON"), L"logs\\run.1.Sales.txt");
    // Without an extension nothing follows the repository's name. The forward slash in sub/x.json
    // also ends a folder.
    EXPECT_EQ(TraceFileOf(L"trace", 10, L"sub/x.json"), L"trace.10.x");
    // The dot in my.dir belongs to a folder and does not start an extension; a.b.json loses only
    // its last part, leaving a.b.
    EXPECT_EQ(TraceFileOf(L"my.dir\\trace", 3, L"a.b.json"), L"my.dir\\trace.3.a.b");
    // Two repositories of one name in different folders get different trace files.
    EXPECT_NE(TraceFileOf(L"t.log", 1, L"a\\x.json"), TraceFileOf(L"t.log", 2, L"b\\x.json"));
}

}  // namespace
}  // namespace plov::testing
