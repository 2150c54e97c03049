// vetro's command line: options before or after the command, values in both forms, and
// one clear message for each mistake.
#include "command_line.h"
#include "plugin_client.h"

#include <gmock/gmock.h>

namespace vetro::testing {
namespace {

using console::Options;
using console::ParseCommandLine;
using console::UsageError;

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
    const std::wstring standard = console::kDefaultCollection;
    for (const Case& c : {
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
    EXPECT_FALSE(ParseCommandLine({L"scan", L"--trace=t.txt", L"--trace", L"u.txt"}).traceFileAttached);
}

TEST(CommandLine, NamesEachMistake) {
    struct Case {
        std::vector<std::wstring> arguments;
        std::wstring message;
    };
    for (const Case& c : {
             Case{{}, L"no command given; use scan, fix or undo"},
             Case{{L"scan", L""}, L"no file name given: the repository's name is empty"},
             Case{{L"fix", L"--run", L"2026-12-22T10:04:05.123Z", L"s.json"}, L"--run goes with undo only"},
             Case{{L"undo"}, L"undo needs the repository file whose journal holds the fix"},
             Case{{L"check"}, L"unknown command check; use scan, fix or undo"},
             Case{{L"scan", L"--verbose"}, L"unknown option --verbose"},
             Case{{L"scan", L"a.json", L"b.json"}, L"more than one repository given: b.json"},
             Case{{L"scan", L"--trace"}, L"--trace needs a value"},
             Case{{L"scan", L"--collection="}, L"--collection needs a ProgID"},
             Case{{L"fix", L"--json"}, L"--json goes with scan only"},
             Case{{L"scan", L"--dry-run"}, L"--dry-run goes with fix only"},
         }) {
        try {
            ParseCommandLine(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace vetro::testing
