// vetro.exe run on many repository files at once, in its worker processes: each file's
// status, the summary and the run's exit status; each file's bytes and journal after a
// fix; reports that never interleave; the JSON document and the JUnit report of such a
// run; Ctrl-C to the whole process group and to the parent alone in the middle of a fix
// of many files; a worker that dies or cannot start, a killed parent, at most N workers;
// and each file's test collection and host services being its own.
#include "json.h"
#include "program_run.h"
#include "repository_file.h"
#include "scratch.h"
#include "vetro_runner.h"

#include <gmock/gmock.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace plov::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The vetro.exe processes of the prefix, each with the process that started it.
std::map<DWORD, DWORD> VetroProcesses() {
    std::map<DWORD, DWORD> parents;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return parents;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"vetro.exe") == 0) parents[entry.th32ProcessID] = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parents;
}

std::vector<DWORD> WorkersOf(DWORD parent) {
    std::vector<DWORD> workers;
    for (const auto& [process, itsParent] : VetroProcesses())
        if (itsParent == parent) workers.push_back(process);
    return workers;
}

// Whether every vetro.exe of the prefix has ended within a few seconds. Every test that
// runs vetro.exe holds the same CTest resource lock: none of another test runs meanwhile.
bool NoVetroLeft() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (VetroProcesses().empty()) return true;
        Sleep(100);
    }
    return false;
}

size_t SavedCount(const std::wstring& journal) { return CountEvents(RecordsOf(journal), "saved"); }

struct SummaryRow {
    std::string items, problems, fixed, status;
};

// The rows of the summary table that ends the run, by file; columns are two blanks or more apart.
std::map<std::string, SummaryRow> SummaryOf(const std::string& out) {
    std::map<std::string, SummaryRow> rows;
    const size_t start = out.find("\nSummary of ");
    if (start == std::string::npos) return rows;
    std::vector<std::string> lines = Lines(out.substr(start + 1));
    for (size_t index = 2; index + 1 < lines.size(); ++index) {
        std::vector<std::string> cells;
        const std::string& line = lines[index];
        for (size_t at = 2; at < line.size();) {
            size_t gap = line.find("  ", at);
            if (cells.size() == 4 || gap == std::string::npos) gap = line.size();
            cells.push_back(line.substr(at, gap - at));
            at = line.find_first_not_of(' ', gap);
            if (at == std::string::npos) break;
        }
        if (cells.size() == 5) rows[cells[0]] = {cells[1], cells[2], cells[3], cells[4]};
    }
    return rows;
}

// A file of count items whose names carry the tag, so that its lines can be told from another file's.
std::string TaggedItems(size_t count, const std::vector<size_t>& dangling, const std::string& tag) {
    std::string text = ManyItemsText(count, dangling);
    std::string tagged;
    const std::string name = "\"Attribute ";
    for (size_t at = 0;;) {
        const size_t found = text.find(name, at);
        tagged += text.substr(at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) break;
        tagged += "\"" + tag + " Attribute ";
        at = found + name.size();
    }
    return tagged;
}

std::vector<size_t> EveryFifth(size_t count) {
    std::vector<size_t> dangling;
    for (size_t n = 3; n <= count; n += 5) dangling.push_back(n);
    return dangling;
}

std::vector<std::wstring> Sound(size_t count, const std::vector<size_t>& dangling) {
    std::vector<std::wstring> sound;
    for (size_t n = 1; n <= count; ++n)
        if (!std::binary_search(dangling.begin(), dangling.end(), n)) sound.push_back(L"A" + std::to_wstring(n));
    return sound;
}

std::string Narrow(const std::wstring& text) { return text::ToUtf8(text); }

class VetroManyFiles : public ::testing::Test {
protected:
    void SetUp() override {
        directory = FreshDirectory();
        runner.emplace(directory);
        const char* program = std::getenv("VETRO_EXE");
        ASSERT_NE(program, nullptr);
        m_program = WindowsPath(text::FromUtf8(program));
    }

    std::wstring At(const std::wstring& name) const { return directory + L"\\" + name; }

    void Write(const std::wstring& name, const std::string& text) {
        WriteBytes(At(name), text);
        written[name] = text;
    }

    // The repository files most runs are made of.
    // withLink: and link.json, a link to problems.json, which the test removes again (the
    // scratch folder's removal does not see through it once its target is gone).
    void WriteFixture(bool withLink = false) {
        Write(L"clean.json", ManyItemsText(10, {}));
        Write(L"problems.json", ManyItemsText(30, {4, 9, 17}));
        Write(L"bad.json", "{\"version\": 1, \"project\": ");
        ASSERT_TRUE(CreateDirectoryW(At(L"sub").c_str(), nullptr));
        Write(L"sub\\x.json", ManyItemsText(12, {2}));
        Write(L"sub\\y.json", ManyItemsText(8, {}));
        Write(L"sub\\notes.txt", "not a repository\n");
        Write(L"sub\\old.json.journal", "");
        Write(L"locked.json", ManyItemsText(60, EveryFifth(60)));
        if (withLink) {
            ASSERT_TRUE(RunShell("ln -s problems.json link.json", directory));
        }
    }

    // Ctrl-C to the whole group once a journal shows a saved removal: fixes are being applied.
    VetroRun RunInterruptedOnceSaving(const std::vector<std::wstring>& arguments) {
        return runner->RunInterrupted(arguments, {"*.journal", "\"saved\"", true});
    }

    std::wstring directory;
    std::optional<VetroRunner> runner;
    std::map<std::wstring, std::string> written;

private:
    std::wstring m_program;
};

// Each row starts from the fixture: clean.json (10 items), problems.json (30 items, 3
// dangling), bad.json (malformed), sub\ (x.json with 1 dangling, y.json clean, files that
// are no repository), link.json (a link to problems.json), locked.json (being fixed by
// another vetro during the run).
TEST_F(VetroManyFiles, EachFileHasItsStatusAndTheRunOneExitStatus) {
    struct Fixed {
        std::wstring file;
        std::vector<std::wstring> items;
        size_t saved;
    };
    struct Row {
        const char* what;
        std::vector<std::wstring> arguments;
        bool locked;  // another vetro fixes locked.json meanwhile
        std::vector<std::pair<std::string, std::string>> statuses;  // in the order shown; status starts so
        DWORD exitStatus;
        std::vector<std::string> notes;     // on standard error
        std::vector<std::wstring> untouched;  // bytes as written, no journal
        std::vector<Fixed> fixed;
    };
    const std::vector<size_t> lockedDangling = EveryFifth(60);
    const std::vector<std::wstring> problemsSound = Sound(30, {4, 9, 17});
    const std::vector<std::wstring> xSound = Sound(12, {2});
    const std::vector<Row> rows = {
        {"clean, with problems, malformed, missing",
         {L"scan", L"clean.json", L"problems.json", L"bad.json", L"missing.json"},
         false,
         {{"clean.json", "clean"}, {"problems.json", "problems"}, {"bad.json", "failed: bad.json:1:"},
          {"missing.json", "failed: Cannot read missing.json"}},
         2,
         {},
         {L"clean.json", L"problems.json", L"bad.json"},
         {}},
        {"a folder and a file: the folder's *.json in the order of their names",
         {L"scan", L"sub", L"clean.json"},
         false,
         {{"sub\\x.json", "problems"}, {"sub\\y.json", "clean"}, {"clean.json", "clean"}},
         1,
         {},
         {L"sub\\x.json", L"sub\\y.json"},
         {}},
        {"the same file by four names is run once",
         {L"scan", L"-j", L"4", L"clean.json", L".\\clean.json", L"CLEAN.JSON", L"sub\\..\\clean.json"},
         false,
         {{"clean.json", "clean"}},
         0,
         {"vetro: .\\clean.json is the same file as clean.json; it is run once",
          "vetro: CLEAN.JSON is the same file as clean.json; it is run once",
          "vetro: sub\\..\\clean.json is the same file as clean.json; it is run once"},
         {L"clean.json"},
         {}},
        {"a link to a listed file is that file, fixed once",
         {L"fix", L"--jobs=2", L"problems.json", L"link.json"},
         false,
         {{"problems.json", "fixed"}},
         0,
         {"vetro: link.json is the same file as problems.json; it is run once"},
         {},
         {{L"problems.json", problemsSound, 3}}},
        {"a fix of a file another vetro is fixing fails alone",
         {L"fix", L"-j2", L"clean.json", L"locked.json", L"sub", L"bad.json", L"missing.json"},
         true,
         {{"clean.json", "clean"},
          {"locked.json", "failed: Another vetro is changing locked.json"},
          {"sub\\x.json", "fixed"},
          {"sub\\y.json", "clean"},
          {"bad.json", "failed: bad.json:1:"},
          {"missing.json", "failed: Cannot read missing.json"}},
         2,
         {},
         {L"clean.json", L"sub\\y.json", L"bad.json"},
         {{L"sub\\x.json", xSound, 1}}},
        {"a scan reads a file another vetro is fixing",
         {L"scan", L"locked.json", L"clean.json"},
         true,
         {{"locked.json", "problems"}, {"clean.json", "clean"}},
         1,
         {},
         {},
         {}},
        {"only clean files",
         {L"fix", L"clean.json", L"sub\\y.json"},
         false,
         {{"clean.json", "clean"}, {"sub\\y.json", "clean"}},
         0,
         {},
         {L"clean.json", L"sub\\y.json"},
         {}},
    };
    const std::wstring base = directory;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder of its own for each row.
        directory = base + L"\\row" + std::to_wstring(&row - rows.data() + 1);
        ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
        runner.emplace(directory);
        written.clear();
        WriteFixture(true);
        std::optional<VetroRunner::Started> other;
        if (row.locked) {
            other.emplace(runner->Start({L"fix", L"locked.json"}, "pause:after-scan:5000", L"other"));
            Sleep(1500);
        }
        const VetroRun run = runner->Run(row.arguments);
        EXPECT_EQ(run.status, row.exitStatus) << run.out << run.err;
        const std::map<std::string, SummaryRow> summary = SummaryOf(run.out);
        EXPECT_EQ(summary.size(), row.statuses.size()) << run.out;
        size_t lastReport = 0;
        for (const auto& [file, status] : row.statuses) {
            auto found = summary.find(file);
            ASSERT_NE(found, summary.end()) << file << "\n" << run.out;
            EXPECT_THAT(found->second.status, StartsWith(status)) << file;
            // The reports come in the order of the files.
            if (status == "clean" || status == "problems" || status == "fixed") {
                const size_t report = run.out.find("Repository: " + file + "\n");
                EXPECT_NE(report, std::string::npos) << file;
                EXPECT_GE(report, lastReport) << file;
                lastReport = report;
            }
        }
        for (const std::string& note : row.notes) EXPECT_THAT(run.err, HasSubstr(note + "\n"));
        for (const std::wstring& file : row.untouched) {
            EXPECT_EQ(ReadBytes(At(file)), written[file]) << Narrow(file);
            EXPECT_FALSE(Exists(At(file + L".journal"))) << Narrow(file);
        }
        EXPECT_FALSE(Exists(At(L"missing.json")));
        EXPECT_TRUE(Exists(At(L"sub\\notes.txt")));
        for (const Fixed& fixed : row.fixed) {
            EXPECT_EQ(ItemsOf(At(fixed.file)), fixed.items) << Narrow(fixed.file);
            EXPECT_EQ(SavedCount(At(fixed.file + L".journal")), fixed.saved) << Narrow(fixed.file);
        }
        if (other) {
            EXPECT_TRUE(other->running()) << "the other vetro ended before the run did";
            const VetroRun done = other->Wait();
            EXPECT_EQ(done.status, 0u) << done.out << done.err;
            EXPECT_EQ(ItemsOf(At(L"locked.json")), Sound(60, lockedDangling));
            EXPECT_EQ(SavedCount(At(L"locked.json.journal")), lockedDangling.size());
        }
        EXPECT_TRUE(RunShell("rm -f link.json", directory));
        // The summary's figures for a file with problems.
        if (auto problems = summary.find("problems.json"); problems != summary.end()) {
            EXPECT_EQ(problems->second.items, "30");
            EXPECT_EQ(problems->second.problems, "3");
            EXPECT_EQ(problems->second.fixed, row.arguments[0] == L"fix" ? "3" : "-");
        }
    }
}

// Files that do not fit beside one another in the memory budget wait for one another and
// run each in its turn, rather than failing: each pauses after its first scan, so three
// files one after another take three pauses at least.
TEST_F(VetroManyFiles, FilesBeyondTheMemoryBudgetWaitTheirTurn) {
    const std::vector<std::pair<std::wstring, std::vector<size_t>>> files = {
        {L"a.json", {2, 5}}, {L"b.json", {1}}, {L"c.json", {3, 4, 6}}};
    for (const auto& [file, dangling] : files) Write(file, ManyItemsText(8, dangling));
    constexpr DWORD kPauseMs = 700;
    const ULONGLONG start = GetTickCount64();
    const VetroRun run = runner->Run({L"fix", L"-j", L"3", L"a.json", L"b.json", L"c.json"},
                                     "set:memory-budget:1,pause:after-scan:" + std::to_string(kPauseMs));
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_GE(elapsed, 3 * kPauseMs) << "the files ran beside one another";
    const std::map<std::string, SummaryRow> summary = SummaryOf(run.out);
    EXPECT_EQ(summary.size(), files.size()) << run.out;
    for (const auto& [file, dangling] : files) {
        SCOPED_TRACE(Narrow(file));
        const auto found = summary.find(Narrow(file));
        ASSERT_NE(found, summary.end()) << run.out;
        EXPECT_EQ(found->second.status, "fixed");
        EXPECT_EQ(found->second.fixed, std::to_string(dangling.size()));
        EXPECT_EQ(ItemsOf(At(file)), Sound(8, dangling));
    }
}

// Undo of many files puts each back byte for byte; a file without a fix to undo is
// refused alone.
TEST_F(VetroManyFiles, UndoOfManyFilesPutsEachBack) {
    WriteFixture();
    const VetroRun fix = runner->Run({L"fix", L"problems.json", L"sub"});
    EXPECT_EQ(fix.status, 0u) << fix.out << fix.err;
    EXPECT_EQ(ItemsOf(At(L"problems.json")), Sound(30, {4, 9, 17}));
    const VetroRun undo = runner->Run({L"undo", L"-j", L"3", L"problems.json", L"sub", L"clean.json"});
    EXPECT_EQ(undo.status, 2u) << undo.out << undo.err;
    const std::map<std::string, SummaryRow> summary = SummaryOf(undo.out);
    ASSERT_EQ(summary.size(), 4u) << undo.out;
    EXPECT_EQ(summary.at("problems.json").status, "3 problems left");
    EXPECT_EQ(summary.at("sub\\x.json").status, "1 problem left");
    EXPECT_THAT(summary.at("sub\\y.json").status, StartsWith("failed: cannot undo: "));
    EXPECT_THAT(summary.at("clean.json").status, StartsWith("failed: cannot undo: "));
    for (const wchar_t* file : {L"problems.json", L"sub\\x.json", L"sub\\y.json", L"clean.json"})
        EXPECT_EQ(ReadBytes(At(file)), written[file]) << Narrow(file);
}

// Four files of many problems each, run four at a time: were they written as they come,
// their lines would mix. Each file's lines (the table on standard output, the problem
// texts on standard error) stand together, in the order of the files.
TEST_F(VetroManyFiles, ReportsAreWholeAndInTheOrderOfTheFiles) {
    // Every item dangles. The first file is the largest: it ends last, and the others'
    // reports wait for it.
    const std::vector<std::pair<std::string, size_t>> files = {{"Big", 1200}, {"Small1", 300}, {"Small2", 300}, {"Small3", 300}};
    std::vector<std::wstring> arguments = {L"scan", L"-j", L"4"};
    size_t problems = 0;
    std::vector<std::string> tags;
    for (const auto& [tag, count] : files) {
        std::vector<size_t> every(count);
        for (size_t n = 0; n < count; ++n) every[n] = n + 1;
        Write(text::FromUtf8(tag) + L".json", TaggedItems(count, every, tag));
        arguments.push_back(text::FromUtf8(tag) + L".json");
        problems += count;
        tags.push_back(tag);
    }
    const VetroRun run = runner->Run(arguments);
    EXPECT_EQ(run.status, 1u) << run.err;
    std::vector<std::string> owners;  // the file of each line that names one of its items
    for (const std::string& line : Lines(run.out)) {
        for (const std::string& tag : tags)
            if (line.find("(" + tag + " Attribute") != std::string::npos) owners.push_back(tag);
    }
    EXPECT_EQ(owners.size(), problems);
    std::vector<std::string> order;
    for (const std::string& owner : owners)
        if (order.empty() || order.back() != owner) order.push_back(owner);
    EXPECT_EQ(order, tags) << "the lines of a file are not together";
    // Standard error is no terminal: each problem is in its file's table alone.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SummaryOf(run.out).size(), 4u);
}

// On a terminal the run's progress shows the files done of all and the items of the files
// done of those counted so far ("+" while files are still to be read); it never says 100 %
// before the last file has ended, and is drawn at most five times a second while the
// files' reports are written between. -q leaves out the files' reports and the progress:
// the summary and the failures alone.
TEST_F(VetroManyFiles, TheProgressOnATerminalAndQuietRuns) {
    std::vector<std::wstring> arguments = {L"scan", L"-j", L"2"};
    for (int n = 1; n <= 8; ++n) {
        const std::wstring name = L"f" + std::to_wstring(n) + L".json";
        Write(name, ManyItemsText(n % 2 ? 150000 : 2000, EveryFifth(200)));
        arguments.push_back(name);
    }
    Write(L"bad.json", "{\"version\": 1, \"project\": ");
    arguments.push_back(L"bad.json");
    const VetroRun run = runner->RunOnTerminal(arguments, Terminal{120, false});
    EXPECT_EQ(run.status, 2u) << run.err << run.terminal;
    EXPECT_EQ(SummaryOf(run.out).size(), 9u) << run.out;
    // Each drawing: "files K/N [###---] P%  DONE/COUNTED[+] items".
    struct Drawing {
        size_t files, percent;
        uint64_t done, counted;
        bool more;
    };
    std::vector<Drawing> drawings;
    const std::regex drawn(R"(files (\d+)/9 \[[#-]+\] +(\d+)%  (\d+)/(\d+)(\+?) items)");
    for (auto match = std::sregex_iterator(run.terminal.begin(), run.terminal.end(), drawn); match != std::sregex_iterator();
         ++match) {
        drawings.push_back({std::stoul((*match)[1]), std::stoul((*match)[2]), std::stoull((*match)[3]),
                            std::stoull((*match)[4]), (*match)[5].length() > 0});
    }
    ASSERT_FALSE(drawings.empty()) << run.terminal;
    for (const Drawing& drawing : drawings) {
        SCOPED_TRACE(std::to_string(drawing.files) + " files, " + std::to_string(drawing.percent) + "%");
        EXPECT_EQ(drawing.percent == 100, drawing.files == 9);
        EXPECT_LE(drawing.done, drawing.counted);
        if (!drawing.more) {
            EXPECT_EQ(drawing.counted, 4 * 150000u + 4 * 2000u);
        }
    }
    for (size_t n = 1; n < drawings.size(); ++n) {
        EXPECT_GE(drawings[n].files, drawings[n - 1].files);
        EXPECT_GE(drawings[n].percent, drawings[n - 1].percent);
    }
    EXPECT_LE(drawings.size(), 2 + static_cast<size_t>(5 * run.seconds)) << run.seconds << " s";
    // No file's problem shows on the terminal: its table holds them.
    EXPECT_EQ(run.terminal.find("refers to an invalid"), std::string::npos);
    EXPECT_NE(run.out.find("refers to an invalid"), std::string::npos);

    arguments.insert(arguments.begin() + 1, L"-q");
    const VetroRun quiet = runner->RunOnTerminal(arguments, Terminal{120, false});
    EXPECT_EQ(quiet.status, 2u);
    EXPECT_EQ(quiet.out.rfind("Summary of 9 files (scan, 2 files at a time):\n", 0), 0u) << quiet.out;
    EXPECT_EQ(SummaryOf("\n" + quiet.out).size(), 9u) << quiet.out;
    EXPECT_EQ(quiet.terminal.find("files "), std::string::npos) << quiet.terminal;
    const std::vector<std::string> shown = ScreenLines(quiet.terminal);
    ASSERT_EQ(shown.size(), 1u) << quiet.terminal;
    EXPECT_EQ(shown[0].rfind("vetro: bad.json:1:", 0), 0u) << shown[0];
}

TEST_F(VetroManyFiles, JsonOfManyFilesIsOneDocumentWithAnEntryPerFile) {
    WriteFixture();
    const VetroRun run = runner->Run({L"scan", L"--json", L"problems.json", L"sub", L"bad.json", L"missing.json"});
    EXPECT_EQ(run.status, 2u);
    const json::Value document = json::Parse(run.out);
    EXPECT_EQ(document.Find("command")->text(), "scan");
    const std::vector<json::Value>& files = document.Find("files")->items();
    ASSERT_EQ(files.size(), 5u) << run.out;
    struct Expected {
        const char* file;
        const char* status;
        long long exitStatus;
        std::optional<long long> items, problems;
        bool report;
    };
    const std::vector<Expected> expected = {
        {"problems.json", "problems", 1, 30, 3, true}, {"sub\\x.json", "problems", 1, 12, 1, true},
        {"sub\\y.json", "clean", 0, 8, 0, true},       {"bad.json", "failed", 2, std::nullopt, std::nullopt, false},
        {"missing.json", "failed", 2, std::nullopt, std::nullopt, false},
    };
    for (size_t index = 0; index < expected.size(); ++index) {
        const json::Value& file = files[index];
        SCOPED_TRACE(expected[index].file);
        EXPECT_EQ(file.Find("file")->text(), expected[index].file);
        EXPECT_EQ(file.Find("status")->text(), expected[index].status);
        EXPECT_EQ(file.Find("exitStatus")->Integer(), expected[index].exitStatus);
        EXPECT_EQ(file.Find("items")->Integer(), expected[index].items);
        EXPECT_EQ(file.Find("problems")->Integer(), expected[index].problems);
        const json::Value* report = file.Find("report");
        ASSERT_NE(report, nullptr);
        if (expected[index].report) {
            EXPECT_EQ(report->Find("repository")->text(), expected[index].file);
            EXPECT_EQ(report->Find("problems")->Integer(), expected[index].problems);
            EXPECT_TRUE(file.Find("error")->is(json::Value::Kind::Null));
        } else {
            EXPECT_TRUE(report->is(json::Value::Kind::Null));
            EXPECT_FALSE(file.Find("error")->text().empty());
        }
    }
    const json::Value& summary = *document.Find("summary");
    EXPECT_EQ(summary.Find("files")->Integer(), 5);
    EXPECT_EQ(summary.Find("clean")->Integer(), 1);
    EXPECT_EQ(summary.Find("problems")->Integer(), 2);
    EXPECT_EQ(summary.Find("failed")->Integer(), 2);
    EXPECT_EQ(summary.Find("exitStatus")->Integer(), 2);
}

// The JUnit report of a table of runs, each validated by xmllint against our schema (the
// elements and attributes the Jenkins JUnit reader knows) and read by Python's XML parser,
// which recomputes every count from the test cases: a case per problem (named by its item,
// of the test's class), per test that found nothing, per fix applied; the file as the user
// named it; every name and text, hostile ones too, read back as the terminal shows it; the
// failure of a whole file (malformed, missing, interrupted, not reached) a case of its own.
TEST_F(VetroManyFiles, TheJunitReportOfEveryKindOfRunIsValidAndCountsItsCases) {
    WriteFixture();
    const char* checker = std::getenv("JUNIT_CHECK");
    ASSERT_NE(checker, nullptr);
    Write(L"report.xml", "the report of an earlier run\n");
    Write(L"tofix.json", ManyItemsText(30, {4, 9, 17}));
    Write(L"failing.json", ManyItemsText(30, {4, 9, 17}));
    ASSERT_TRUE(CreateDirectoryW(At(L"deep").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(At(L"deep\\inner").c_str(), nullptr));
    Write(L"deep\\inner\\x.json", ManyItemsText(12, {2}));
    std::string hostile = ManyItemsText(4, {2});
    const std::string plain = "\"name\": \"Attribute 2\"";
    hostile.replace(hostile.find(plain), plain.size(), "\"name\": \"A&<b> \\\"q\\\" 'x' \\u001b[2J \\uFFFE \\uFFFF \\t end\"");
    Write(L"h&'x.json", hostile);
    const std::string hostileShown = "A&<b> \"q\" 'x' <U+001B>[2J <U+FFFE> <U+FFFF> <U+0009> end";
    // A name typed with every class of character no file name holds: it is refused, and named.
    const std::wstring impossible = std::wstring(L"q<\x01\x1f\"") + L"\xFFFE\xFFFF\xD800" + L">&'.json";
    const std::string impossibleShown = "q<<U+0001><U+001F>\"<U+FFFE><U+FFFF><U+D800>>&'.json";
    for (int n = 1; n <= 3; ++n) Write(L"f" + std::to_wstring(n) + L".json", ManyItemsText(3000, EveryFifth(3000)));

    using Suites = std::vector<json::Value>;
    auto text = [](const json::Value& value, const char* name) { return value.Find(name)->text(); };
    auto cases = [](const json::Value& suite) -> const std::vector<json::Value>& { return suite.Find("cases")->items(); };
    auto property = [](const json::Value& suite, const char* name) {
        const json::Value* value = suite.Find("properties")->Find(name);
        return value ? value->text() : std::string("(none)");
    };
    std::string test;  // the collection's one test, as the clean file's case names it
    struct Row {
        const char* what;
        std::vector<std::wstring> arguments;
        bool interrupted;
        DWORD status;
        // Per suite: name, tests, failures, errors, skipped (tests and failures -1: not checked).
        std::vector<std::tuple<std::string, long long, long long, long long, long long>> suites;
        std::function<void(const Suites&)> more;
        std::string testPoint = {};
    };
    const std::vector<Row> rows = {
        {"clean and with problems", {L"scan", L"--junit", L"report.xml", L"clean.json", L"problems.json"}, false, 1,
         {{"clean.json", 1, 0, 0, 0}, {"problems.json", 3, 3, 0, 0}},
         [&](const Suites& suites) {
             const json::Value& clean = cases(suites[0]).at(0);
             test = text(clean, "name");
             EXPECT_FALSE(test.empty());
             EXPECT_EQ(text(clean, "classname"), test);
             EXPECT_EQ(text(clean, "outcome"), "passed");
             EXPECT_EQ(property(suites[0], "file"), "clean.json");
             EXPECT_EQ(property(suites[0], "items"), "10");
             EXPECT_EQ(property(suites[0], "status"), "clean");
             const std::vector<json::Value>& found = cases(suites[1]);
             ASSERT_EQ(found.size(), 3u);
             const size_t items[] = {4, 9, 17};
             for (size_t index = 0; index < 3; ++index) {
                 const std::string item = std::to_string(items[index]);
                 EXPECT_EQ(text(found[index], "name"), "SystemDimension item " + item + " (Attribute " + item + ")");
                 EXPECT_EQ(text(found[index], "classname"), test);
                 EXPECT_EQ(text(found[index], "type"), "problem");
                 const std::vector<std::string> body = Lines(text(found[index], "text"));
                 ASSERT_EQ(body.size(), 4u);
                 EXPECT_EQ(body[0], text(found[index], "message"));
                 EXPECT_THAT(body[0], HasSubstr("Schema.SystemDimension's item " + item + " (Attribute " + item +
                                                ") refers to an invalid Attribute."));
                 EXPECT_EQ(body[1], "Error type: 13");
                 EXPECT_EQ(body[2], "Fix: Remove Invalid Reference");
                 EXPECT_EQ(body[3], "Item: SystemDimension item " + item + " (A" + item + " \"Attribute " + item + "\", type 12)");
             }
             EXPECT_EQ(property(suites[1], "problems"), "3");
         }},
        {"names as typed, a folder's files, a malformed file, a missing one",
         {L"scan", L"--junit=report.xml", L"./problems.json", L"deep/inner", L"sub", L"bad.json", L"missing.json"}, false, 2,
         {{"./problems.json", 3, 3, 0, 0},
          {"deep/inner/x.json", 1, 1, 0, 0},
          {"sub\\x.json", 1, 1, 0, 0},
          {"sub\\y.json", 1, 0, 0, 0},
          {"bad.json", 1, 0, 1, 0},
          {"missing.json", 1, 0, 1, 0}},
         [&](const Suites& suites) {
             EXPECT_EQ(property(suites[0], "file"), "./problems.json");
             EXPECT_EQ(property(suites[1], "file"), "deep/inner/x.json");
             for (size_t index : {4u, 5u}) {
                 const json::Value& run = cases(suites[index]).at(0);
                 EXPECT_EQ(text(run, "name"), "run");
                 EXPECT_EQ(text(run, "classname"), "vetro scan");
                 EXPECT_EQ(text(run, "type"), "run");
             }
             EXPECT_THAT(text(cases(suites[4])[0], "message"), StartsWith("bad.json:1:"));
             EXPECT_THAT(text(cases(suites[5])[0], "message"), StartsWith("Cannot read missing.json"));
             EXPECT_EQ(property(suites[4], "items"), "(none)");
         }},
        {"hostile names and texts", {L"scan", L"--junit", L"report.xml", L"h&'x.json", impossible}, false, 2,
         {{"h&'x.json", 1, 1, 0, 0}, {impossibleShown, 1, 0, 1, 0}},
         [&](const Suites& suites) {
             const json::Value& found = cases(suites[0]).at(0);
             EXPECT_EQ(text(found, "name"), "SystemDimension item 2 (" + hostileShown + ")");
             EXPECT_THAT(text(found, "message"), HasSubstr("item 2 (" + hostileShown + ") refers to"));
             EXPECT_THAT(text(found, "text"), HasSubstr("\nItem: SystemDimension item 2 (A2 \"" + hostileShown + "\", type 12)"));
             EXPECT_EQ(property(suites[1], "file"), impossibleShown);
             EXPECT_THAT(text(cases(suites[1]).at(0), "message"), HasSubstr(impossibleShown));
         }},
        {"a fix", {L"fix", L"--junit", L"report.xml", L"tofix.json"}, false, 0, {{"tofix.json", 4, 0, 0, 0}},
         [&](const Suites& suites) {
             const std::vector<json::Value>& all = cases(suites[0]);
             ASSERT_EQ(all.size(), 4u);
             const size_t items[] = {17, 9, 4};  // as applied: the highest position first
             for (size_t index = 0; index < 3; ++index) {
                 const std::string item = std::to_string(items[index]);
                 EXPECT_EQ(text(all[index], "name"), "SystemDimension item " + item + " (Attribute " + item + ")");
                 EXPECT_EQ(text(all[index], "classname"), "Remove Invalid Reference");
                 EXPECT_EQ(text(all[index], "outcome"), "passed");
                 EXPECT_EQ(text(all[index], "systemOut"), "removed SystemDimension item " + item + " (A" + item +
                                                              " \"Attribute " + item + "\", type 12): result 1, removed and saved");
             }
             // The scan after the fixes: its test found nothing.
             EXPECT_EQ(text(all[3], "name"), test);
             EXPECT_EQ(text(all[3], "outcome"), "passed");
             EXPECT_EQ(property(suites[0], "fixed"), "3");
             EXPECT_EQ(property(suites[0], "problemsLeft"), "0");
             EXPECT_EQ(property(suites[0], "status"), "fixed");
         }},
        {"an interrupted fix", {L"fix", L"-j", L"1", L"--junit", L"report.xml", L"f1.json", L"f2.json", L"f3.json"}, true,
         130, {{"f1.json", -1, 0, 1, 0}, {"f2.json", 1, 0, 0, 1}, {"f3.json", 1, 0, 0, 1}},
         [&](const Suites& suites) {
             // The fixes the first file applied before the interrupt, then the run's end.
             const std::vector<json::Value>& first = cases(suites[0]);
             ASSERT_GE(first.size(), 2u);
             EXPECT_EQ(text(first.front(), "outcome"), "passed");
             EXPECT_EQ(text(first.back(), "name"), "run");
             EXPECT_EQ(text(first.back(), "message"), "interrupted");
             for (size_t index : {1u, 2u}) EXPECT_EQ(text(cases(suites[index]).at(0), "outcome"), "skipped");
         }},
        {"a fix that fails (its journal cannot be written)", {L"fix", L"--junit", L"report.xml", L"failing.json"}, false, 2,
         {{"failing.json", -1, -1, 1, 0}},
         [&](const Suites& suites) {
             // The fix that failed is the one error, its reason with it; no second case says it again.
             size_t failedFixes = 0;
             for (const json::Value& one : cases(suites[0])) {
                 if (text(one, "outcome") != "error") continue;
                 ++failedFixes;
                 EXPECT_EQ(text(one, "classname"), "Remove Invalid Reference");
                 EXPECT_EQ(text(one, "type"), "fix");
                 EXPECT_THAT(text(one, "message"), HasSubstr("disk full"));
             }
             EXPECT_EQ(failedFixes, 1u);
             EXPECT_EQ(suites[0].Find("failures")->Integer(), std::stoll(property(suites[0], "problemsLeft")));
         },
         "diskfull:journal:2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An interrupted run's saves are slowed, so that the interrupt comes in the middle of its first file.
        if (row.interrupted) SetEnvironmentVariableA("VETRO_TEST_POINT", "pause:saved:20");
        const VetroRun run = row.interrupted ? runner->RunInterrupted(row.arguments, {"f1.json.journal", "\"saved\"", false})
                                             : runner->Run(row.arguments, row.testPoint);
        SetEnvironmentVariableA("VETRO_TEST_POINT", nullptr);
        EXPECT_EQ(run.status, row.status) << run.out << run.err;
        ASSERT_TRUE(RunShell("python3 '" + std::string(checker) + "' report.xml facts.json", directory));
        const json::Value facts = json::Parse(ReadBytes(At(L"facts.json")));
        EXPECT_EQ(text(facts, "name"), "vetro " + Narrow(row.arguments[0]) + " (PLOV204618.cPLOV204618_TestCollection)");
        const Suites& suites = facts.Find("suites")->items();
        ASSERT_EQ(suites.size(), row.suites.size());
        for (size_t index = 0; index < suites.size(); ++index) {
            const auto& [name, tests, failures, errors, skipped] = row.suites[index];
            EXPECT_EQ(text(suites[index], "name"), name);
            if (tests >= 0) {
                EXPECT_EQ(suites[index].Find("tests")->Integer(), tests) << name;
            }
            if (failures >= 0) {
                EXPECT_EQ(suites[index].Find("failures")->Integer(), failures) << name;
            }
            EXPECT_EQ(property(suites[index], "collection"), "PLOV204618.cPLOV204618_TestCollection");
            // The root's time is the run's wall time: no file's run is longer.
            EXPECT_GE(std::stod(text(facts, "time")), std::stod(text(suites[index], "time"))) << name;
            EXPECT_EQ(suites[index].Find("errors")->Integer(), errors) << name;
            EXPECT_EQ(suites[index].Find("skipped")->Integer(), skipped) << name;
        }
        if (!HasFailure()) row.more(suites);
        // Nothing of the report's writing is left beside it.
        for (const std::wstring& name : DirectoryNames(directory))
            EXPECT_EQ(name.find(L".vetro-tmp"), std::wstring::npos) << Narrow(name);
    }
    // A report that cannot be placed stops the run before anything is done.
    written[L"problems.json"] = ReadBytes(At(L"problems.json"));
    const VetroRun refused = runner->Run({L"fix", L"--junit", L"problems.json.journal", L"problems.json"});
    EXPECT_EQ(refused.status, 2u);
    EXPECT_THAT(refused.err, HasSubstr("nothing was run"));
    EXPECT_EQ(ReadBytes(At(L"problems.json")), written[L"problems.json"]);
    const VetroRun nowhere = runner->Run({L"fix", L"--junit", L"no-such-folder\\report.xml", L"problems.json"});
    EXPECT_EQ(nowhere.status, 2u);
    EXPECT_THAT(nowhere.err, HasSubstr("Cannot write the JUnit report"));
    EXPECT_EQ(ReadBytes(At(L"problems.json")), written[L"problems.json"]);
}

// Ctrl-C as a terminal sends it, to the whole process group, while six files are being
// fixed two at a time: the run ends with 130, and each file is fixed, untouched, or
// holds what its journal saved; a second fix finishes each.
TEST_F(VetroManyFiles, CtrlCStopsEveryFileCleanly) {
    constexpr size_t kItems = 3000;
    const std::vector<size_t> dangling = EveryFifth(kItems);
    const std::string text = ManyItemsText(kItems, dangling);
    const std::vector<std::wstring> original = ItemsOfText(text), sound = Sound(kItems, dangling);
    std::vector<std::wstring> arguments = {L"fix", L"-j", L"2"};
    for (int n = 1; n <= 6; ++n) {
        const std::wstring name = L"f" + std::to_wstring(n) + L".json";
        Write(name, text);
        arguments.push_back(name);
    }
    const VetroRun run = RunInterruptedOnceSaving(arguments);
    EXPECT_EQ(run.status, 130u) << run.out << run.err;
    const std::map<std::string, SummaryRow> summary = SummaryOf(run.out);
    EXPECT_EQ(summary.size(), 6u) << run.out;
    size_t changed = 0;
    for (int n = 1; n <= 6; ++n) {
        const std::wstring name = L"f" + std::to_wstring(n) + L".json";
        SCOPED_TRACE(Narrow(name));
        const std::string status = summary.count(Narrow(name)) ? summary.at(Narrow(name)).status : "";
        const std::vector<json::Value> records = RecordsOf(At(name + L".journal"));
        const std::vector<std::wstring> expected = AfterSavedRemovals(original, records);
        // What the file holds is what its journal saved: nothing half-written.
        EXPECT_EQ(ItemsOf(At(name)), expected) << status;
        if (expected == original) {
            EXPECT_EQ(ReadBytes(At(name)), text) << status;
            EXPECT_THAT(status, ::testing::AnyOf(StartsWith("not run"), StartsWith("interrupted")));
        } else {
            ++changed;
            if (expected != sound) {
                EXPECT_THAT(status, StartsWith("interrupted: "));
            }
        }
    }
    EXPECT_GE(changed, 1u);
    EXPECT_TRUE(std::any_of(summary.begin(), summary.end(),
                            [](const auto& row) { return row.second.status.rfind("not run", 0) == 0; }))
        << "every file had begun: the interrupt came too late for this test";
    arguments[2] = L"6";
    const VetroRun again = runner->Run(arguments);
    EXPECT_EQ(again.status, 0u) << again.out << again.err;
    for (int n = 1; n <= 6; ++n) {
        const std::wstring name = L"f" + std::to_wstring(n) + L".json";
        EXPECT_EQ(ItemsOf(At(name)), sound) << Narrow(name);
        EXPECT_EQ(SavedCount(At(name + L".journal")), dangling.size()) << Narrow(name);
    }
}

// Eight files at once, each of its own size: the trace of each (its own file, named
// after the run's --trace and the repository) is line for line the trace of a run of that
// file alone, also for a file a worker runs after another. Had the files shared the
// logging service, a collection or the plug-in's module state, a trace would hold another
// file's lines or miss its own.
TEST_F(VetroManyFiles, EachFileHasItsOwnCollectionAndServices) {
    std::vector<std::wstring> arguments = {L"scan", L"-j", L"3", L"--trace", L"run.log"};
    for (size_t n = 1; n <= 8; ++n) {
        std::vector<size_t> dangling;
        for (size_t k = 1; k <= n; ++k) dangling.push_back(k * 3);
        const std::wstring name = L"r" + std::to_wstring(n) + L".json";
        Write(name, ManyItemsText(200 * n, dangling));
        arguments.push_back(name);
    }
    const VetroRun run = runner->Run(arguments);
    EXPECT_EQ(run.status, 1u) << run.err;
    for (size_t n = 1; n <= 8; ++n) {
        const std::wstring name = L"r" + std::to_wstring(n) + L".json";
        SCOPED_TRACE(Narrow(name));
        const std::wstring trace = L"run." + std::to_wstring(n) + L".r" + std::to_wstring(n) + L".log";
        ASSERT_TRUE(Exists(At(trace)));
        const VetroRun alone = runner->Run({L"scan", L"--trace", L"alone.log", name});
        EXPECT_EQ(alone.status, 1u);
        EXPECT_EQ(ReadBytes(At(trace)), ReadBytes(At(L"alone.log")));
        EXPECT_FALSE(ReadBytes(At(trace)).empty());
    }
    EXPECT_FALSE(Exists(At(L"run.log")));
    // A trace name that would fall on another repository of the run is refused.
    Write(L"run.1.r2.log", "");
    const VetroRun refused = runner->Run({L"scan", L"--trace", L"run.log", L"r2.json", L"run.1.r2.log"});
    EXPECT_EQ(refused.status, 2u);
    EXPECT_THAT(refused.err, HasSubstr("nothing was run"));
}

// A worker that dies in the middle of a fix (a test point ends it after its second saved
// removal) is that file's failure alone: the other files are fixed, the JUnit report has
// an error for it, and the next fix recovers the file from its journal exactly.
TEST_F(VetroManyFiles, AWorkerThatDiesFailsItsFileAloneAndTheNextFixRecoversIt) {
    const std::vector<size_t> dangling = {2, 5, 7, 11};
    for (const wchar_t* name : {L"a.json", L"b.json", L"c.json"}) Write(name, ManyItemsText(12, dangling));
    const VetroRun run = runner->Run({L"fix", L"-j", L"2", L"--junit", L"report.xml", L"a.json", L"b.json", L"c.json"},
                                     "crash:saved:2@b.json");
    EXPECT_EQ(run.status, 2u) << run.out << run.err;
    const std::map<std::string, SummaryRow> summary = SummaryOf(run.out);
    ASSERT_EQ(summary.size(), 3u) << run.out;
    EXPECT_EQ(summary.at("a.json").status, "fixed");
    EXPECT_EQ(summary.at("b.json").status, "failed: the run ended before its report (exit status 99)");
    EXPECT_EQ(summary.at("c.json").status, "fixed");
    EXPECT_EQ(ItemsOf(At(L"a.json")), Sound(12, dangling));
    EXPECT_EQ(ItemsOf(At(L"c.json")), Sound(12, dangling));
    EXPECT_EQ(SavedCount(At(L"b.json.journal")), 2u);
    const char* checker = std::getenv("JUNIT_CHECK");
    ASSERT_NE(checker, nullptr);
    ASSERT_TRUE(RunShell("python3 '" + std::string(checker) + "' report.xml facts.json", directory));
    const json::Value facts = json::Parse(ReadBytes(At(L"facts.json")));
    const std::vector<json::Value>& suites = facts.Find("suites")->items();
    ASSERT_EQ(suites.size(), 3u);
    ASSERT_EQ(suites[1].Find("errorTexts")->items().size(), 1u);
    EXPECT_EQ(suites[1].Find("errorTexts")->items()[0].text(), "the run ended before its report (exit status 99)");
    EXPECT_EQ(suites[0].Find("errors")->Integer(), 0);

    const VetroRun again = runner->Run({L"fix", L"b.json"});
    EXPECT_EQ(again.status, 0u) << again.out << again.err;
    EXPECT_EQ(ItemsOf(At(L"b.json")), Sound(12, dangling));
    EXPECT_EQ(SavedCount(At(L"b.json.journal")), dangling.size());
}

// A worker the system will not start fails the file it was to run, with the reason; the
// run goes on with the workers it has.
TEST_F(VetroManyFiles, AWorkerThatCannotStartFailsItsFileWithTheReason) {
    Write(L"a.json", ManyItemsText(10, {3}));
    Write(L"b.json", ManyItemsText(10, {4}));
    const VetroRun run = runner->Run({L"scan", L"-j", L"2", L"a.json", L"b.json"}, "set:workers-allowed:1");
    EXPECT_EQ(run.status, 2u) << run.out << run.err;
    const std::map<std::string, SummaryRow> summary = SummaryOf(run.out);
    ASSERT_EQ(summary.size(), 2u) << run.out;
    size_t refused = 0, scanned = 0;
    for (const auto& [file, row] : summary) {
        if (row.status.rfind("failed: Cannot start a worker process: ", 0) == 0) ++refused;
        if (row.status == "problems") ++scanned;
    }
    EXPECT_EQ(refused, 1u) << run.out;
    EXPECT_EQ(scanned, 1u) << run.out;
}

// Open files running out (a low ulimit -n on a CI agent) fails the files it hits, each
// with the reason, and the run ends with status 2: never a hang, a crash or a file shown
// as fixed that is not. Wine needs a descriptor for each handle it uses and a few for each
// thread, so the limits of the table run out at different steps: a worker's start, a
// capture file, a thread, the read back of a report. A fix without the limit then finishes
// every file.
TEST_F(VetroManyFiles, RunningOutOfOpenFilesFailsTheFilesItHitsAndNeverHangs) {
    const char* program = std::getenv("VETRO_EXE");
    ASSERT_NE(program, nullptr);
    const std::vector<size_t> dangling = {2, 5, 7};
    const std::vector<std::wstring> original = ItemsOfText(ManyItemsText(12, dangling));
    const std::vector<std::wstring> sound = Sound(12, dangling);
    // Below 48 Wine's own start of a worker can stall outside vetro (docs/vetro.md).
    for (const int limit : {48, 52, 58, 64}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::vector<std::wstring> names;
        for (int n = 1; n <= 16; ++n) {
            names.push_back(L"r" + std::to_wstring(n) + L".json");
            Write(names.back(), ManyItemsText(12, dangling));
            DeleteFileW(At(names.back() + L".journal").c_str());
        }
        const std::string tag = std::to_string(limit);
        ASSERT_TRUE(RunShell("(ulimit -n " + tag + "; wine '" + program + "' fix -j 8 r*.json > out." + tag + " 2> err." + tag +
                                 "; echo $? > status." + tag + ")",
                             directory, 120));
        const std::string out = ReadBytes(At(text::FromUtf8("out." + tag)));
        const std::string status = ReadBytes(At(text::FromUtf8("status." + tag)));
        ASSERT_TRUE(status == "0\n" || status == "2\n") << status << out << ReadBytes(At(text::FromUtf8("err." + tag)));
        const std::map<std::string, SummaryRow> summary = SummaryOf(out);
        ASSERT_EQ(summary.size(), names.size()) << out;
        size_t failed = 0;
        for (const std::wstring& name : names) {
            const SummaryRow& row = summary.at(text::ToUtf8(name));
            if (row.status == "fixed") {
                EXPECT_EQ(ItemsOf(At(name)), sound) << text::ToUtf8(name);
            } else {
                ++failed;
                EXPECT_THAT(row.status, StartsWith("failed: ")) << text::ToUtf8(name);
                EXPECT_THAT(row.status, ::testing::AnyOf(HasSubstr("Too many open files"), HasSubstr("out of handles")));
                const std::vector<std::wstring> items = ItemsOf(At(name));
                EXPECT_TRUE(items == original || items == sound) << text::ToUtf8(name);
            }
        }
        EXPECT_EQ(status == "2\n", failed > 0) << out;
    }
    std::vector<std::wstring> arguments = {L"fix", L"-j", L"8"};
    for (int n = 1; n <= 16; ++n) arguments.push_back(L"r" + std::to_wstring(n) + L".json");
    const VetroRun finished = runner->Run(arguments);
    EXPECT_EQ(finished.status, 0u) << finished.out << finished.err;
    for (int n = 1; n <= 16; ++n) EXPECT_EQ(ItemsOf(At(L"r" + std::to_wstring(n) + L".json")), sound);
}

// Under -j 2 no more than two files run at once, and the whole run starts two worker
// processes, each running its files one after another (seen in the prefix's process list
// while every file pauses after its scan).
TEST_F(VetroManyFiles, AtMostNFilesRunAtOnceInNWorkers) {
    std::vector<std::wstring> arguments = {L"fix", L"-j", L"2"};
    for (int n = 1; n <= 6; ++n) {
        const std::wstring name = L"f" + std::to_wstring(n) + L".json";
        Write(name, ManyItemsText(6, {2}));
        arguments.push_back(name);
    }
    VetroRunner::Started started = runner->Start(arguments, "pause:after-scan:300");
    std::set<DWORD> seen;
    size_t most = 0;
    while (started.running()) {
        const std::vector<DWORD> workers = WorkersOf(started.id());
        most = std::max(most, workers.size());
        seen.insert(workers.begin(), workers.end());
        Sleep(40);
    }
    const VetroRun run = started.Wait();
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(SummaryOf(run.out).size(), 6u) << run.out;
    EXPECT_EQ(most, 2u);
    EXPECT_EQ(seen.size(), 2u) << "a worker per file, not per job";
}

// A parent killed as a crash would end it leaves no worker running (they are in a job
// that ends with it); the files are as a killed single run leaves them.
TEST_F(VetroManyFiles, AKilledRunLeavesNoWorkerRunning) {
    for (const wchar_t* name : {L"a.json", L"b.json", L"c.json"}) Write(name, ManyItemsText(8, {3}));
    VetroRunner::Started started = runner->Start(
        {L"fix", L"-j", L"3", L"--junit", L"report.xml", L"a.json", L"b.json", L"c.json"}, "pause:after-scan:20000");
    std::vector<DWORD> workers;
    for (int attempt = 0; attempt < 100 && workers.size() < 3; ++attempt) {
        Sleep(100);
        workers = WorkersOf(started.id());
    }
    ASSERT_EQ(workers.size(), 3u) << "the workers did not start";
    const DWORD parent = started.id();
    // The run's temporary files (each file's output and test cases, the report's body) go
    // with it: they are deleted when their last handle closes, also by the process's end.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    ASSERT_TRUE(length > 0 && length <= MAX_PATH);
    const std::wstring temporary(folder, length), prefix = L"vetro-" + std::to_wstring(parent) + L"-";
    const auto ownTemporaryFiles = [&] {
        size_t count = 0;
        for (const std::wstring& name : DirectoryNames(temporary)) count += name.rfind(prefix, 0) == 0;
        return count;
    };
    EXPECT_GE(ownTemporaryFiles(), 7u) << "no temporary files of the run where this test looks for them";
    started.Kill();
    EXPECT_TRUE(NoVetroLeft()) << WorkersOf(parent).size() << " workers left";
    EXPECT_EQ(ownTemporaryFiles(), 0u) << "temporary files outlived the run";
    const VetroRun again = runner->Run({L"fix", L"a.json", L"b.json", L"c.json"});
    EXPECT_EQ(again.status, 0u) << again.out << again.err;
    for (const wchar_t* name : {L"a.json", L"b.json", L"c.json"}) EXPECT_EQ(ItemsOf(At(name)), Sound(8, {3}));
}

// Ctrl-C that reaches the parent alone (a signal to its process, not the terminal's to
// the group) is passed on to the workers: each stops as a single run stops, and the run
// ends with 130, no worker left, every file fixed, untouched or holding what its journal
// saved; the JUnit report counts the files not run as skipped.
TEST_F(VetroManyFiles, CtrlCToTheParentAloneStopsEveryWorkerCleanly) {
    constexpr size_t kItems = 3000;
    const std::vector<size_t> dangling = EveryFifth(kItems);
    const std::string text = ManyItemsText(kItems, dangling);
    const std::vector<std::wstring> original = ItemsOfText(text), sound = Sound(kItems, dangling);
    std::vector<std::wstring> arguments = {L"fix", L"-j", L"4", L"--junit", L"report.xml"};
    for (int n = 1; n <= 8; ++n) {
        const std::wstring name = L"f" + std::to_wstring(n) + L".json";
        Write(name, text);
        arguments.push_back(name);
    }
    // Each save held a little, so that the first four files are still at work when the
    // Ctrl-C comes, however busy the machine, and the last four not begun.
    SetEnvironmentVariableA("VETRO_TEST_POINT", "pause:saved:20");
    const VetroRun run = runner->RunInterrupted(arguments, {"*.journal", "\"saved\"", false});
    SetEnvironmentVariableA("VETRO_TEST_POINT", nullptr);
    EXPECT_EQ(run.status, 130u) << run.out << run.err;
    EXPECT_TRUE(NoVetroLeft());
    const std::map<std::string, SummaryRow> summary = SummaryOf(run.out);
    EXPECT_EQ(summary.size(), 8u) << run.out;
    EXPECT_THAT(run.out, ::testing::HasSubstr(" 0 failed, ")) << "interrupted files are not failed ones";
    size_t notRun = 0;
    for (int n = 1; n <= 8; ++n) {
        const std::wstring name = L"f" + std::to_wstring(n) + L".json";
        SCOPED_TRACE(Narrow(name));
        const std::string status = summary.count(Narrow(name)) ? summary.at(Narrow(name)).status : "";
        notRun += status.rfind("not run", 0) == 0;
        EXPECT_EQ(ItemsOf(At(name)), AfterSavedRemovals(original, RecordsOf(At(name + L".journal")))) << status;
    }
    EXPECT_GE(notRun, 1u) << "every file had begun: the interrupt came too late for this test";
    const char* checker = std::getenv("JUNIT_CHECK");
    ASSERT_NE(checker, nullptr);
    ASSERT_TRUE(RunShell("python3 '" + std::string(checker) + "' report.xml facts.json", directory));
    const json::Value facts = json::Parse(ReadBytes(At(L"facts.json")));
    size_t skipped = 0;
    for (const json::Value& suite : facts.Find("suites")->items()) skipped += static_cast<size_t>(*suite.Find("skipped")->Integer());
    EXPECT_EQ(skipped, notRun);
    const VetroRun again = runner->Run({L"fix", L"-j", L"8", L"f1.json", L"f2.json", L"f3.json", L"f4.json", L"f5.json",
                                        L"f6.json", L"f7.json", L"f8.json"});
    EXPECT_EQ(again.status, 0u) << again.out << again.err;
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(ItemsOf(At(L"f" + std::to_wstring(n) + L".json")), sound) << n;
}

// A JUnit report that cannot be put in place (its name is a folder's) fails the run, and
// nothing of its writing is left beside it.
TEST_F(VetroManyFiles, AJunitReportThatCannotBePlacedFailsTheRunAndLeavesNothing) {
    Write(L"a.json", ManyItemsText(5, {}));
    Write(L"b.json", ManyItemsText(5, {}));
    ASSERT_TRUE(CreateDirectoryW(At(L"report.xml").c_str(), nullptr));
    const VetroRun run = runner->Run({L"scan", L"--junit", L"report.xml", L"a.json", L"b.json"});
    EXPECT_EQ(run.status, 2u) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("vetro: Cannot write the JUnit report report.xml"));
    for (const std::wstring& name : DirectoryNames(directory))
        EXPECT_EQ(name.find(L"vetro-tmp"), std::wstring::npos) << Narrow(name);
}

// A JUnit report's staged files that a killed run left (older than a minute, no writer's
// lock on them) go with the next run that writes the report; a staged file a live writer
// holds, a fresh one and a name of another pattern stay.
TEST_F(VetroManyFiles, StagedReportsADeadRunLeftAreRemovedByTheNext) {
    Write(L"a.json", ManyItemsText(5, {}));
    Write(L"b.json", ManyItemsText(5, {}));
    const std::vector<std::wstring> dead = {L"report.xml.1a2b-1-3c4d.vetro-tmp", L"report.xml.99-7-ffff.vetro-tmp"};
    const std::vector<std::wstring> kept = {L"report.xml.5-5-5.vetro-tmp", L"report.xml.fresh-1-2.vetro-tmp",
                                            L"report.xml.1-2-3.vetro-tmp.keep", L"other.xml.1-2-3.vetro-tmp"};
    for (const std::wstring& name : dead) Write(name, "<half");
    for (const std::wstring& name : kept) Write(name, "<half");
    Write(L"report.xml.6-6-6.vetro-tmp", "<fresh");
    ASSERT_TRUE(RunShell("touch -d '2 hours ago' report.xml.*.vetro-tmp other.xml.*; touch report.xml.6-6-6.vetro-tmp",
                         directory));
    // A writer of another run still holds this one.
    HANDLE held = CreateFileW(At(L"report.xml.5-5-5.vetro-tmp").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    OVERLAPPED beyondEnd = {};
    beyondEnd.OffsetHigh = 0x40000000;
    ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyondEnd));
    const VetroRun run = runner->Run({L"scan", L"--junit", L"report.xml", L"a.json", L"b.json"});
    CloseHandle(held);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    for (const std::wstring& name : dead) EXPECT_FALSE(Exists(At(name))) << Narrow(name);
    for (const std::wstring& name : kept) EXPECT_TRUE(Exists(At(name))) << Narrow(name);
    EXPECT_TRUE(Exists(At(L"report.xml.6-6-6.vetro-tmp"))) << "a fresh one may be a live run's";
    EXPECT_TRUE(Exists(At(L"report.xml")));
}

// A Linux file named with a character no Windows name holds ('\', ':', '*'), beside the
// file its name would name through Win32 (back\slash.json and back/slash.json): the listed
// name is that file's failure, with what to do; the other file is run under its own name
// and nothing is written through the odd one.
TEST_F(VetroManyFiles, AListedNameNoWindowsNameCanHoldIsThatFilesFailure) {
    const std::string problems = ManyItemsText(10, {2});
    Write(L"plain.json", problems);
    ASSERT_TRUE(CreateDirectoryW(At(L"back").c_str(), nullptr));
    Write(L"back\\slash.json", problems);
    ASSERT_TRUE(RunShell("cp plain.json 'back\\slash.json' && printf x > 'co:lon.json' && printf x > 'st*r.json'",
                         directory));
    const VetroRun run = runner->Run({L"fix", L"."});
    EXPECT_EQ(run.status, 2u) << run.out << run.err;
    const std::map<std::string, SummaryRow> summary = SummaryOf(run.out);
    EXPECT_EQ(summary.at(".\\plain.json").status, "fixed") << run.out;
    size_t refused = 0;
    for (const auto& [file, row] : summary) {
        if (row.status.find("holds a character no Windows file name can hold") == std::string::npos) continue;
        ++refused;
        EXPECT_THAT(row.status, HasSubstr("Rename the file, then run again")) << file;
    }
    EXPECT_EQ(refused, 3u) << run.out;
    // The file the odd name would have reached through Win32 is untouched.
    EXPECT_EQ(ReadBytes(At(L"back\\slash.json")), problems);
    EXPECT_FALSE(Exists(At(L"back\\slash.json.journal")));
    // Win32 cannot remove these names: the Unix side does.
    EXPECT_TRUE(RunShell("rm -f -- 'back\\slash.json' 'co:lon.json' 'st*r.json'", directory));
}

// A record whose item's name holds controls, XML's specials and characters XML cannot
// hold (the reader refuses an unpaired surrogate in a file) reads the same in a run of the file alone, in a run of many files and in the
// JUnit failure, which also names its error type, fix and item.
TEST_F(VetroManyFiles, ARecordReadsTheSameInEveryFormOfTheRun) {
    std::string text = ManyItemsText(4, {2});
    const std::string plain = "\"name\": \"Attribute 2\"";
    const size_t at = text.find(plain);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, plain.size(), "\"name\": \"A&<b> \\\"q\\\" 'x' \\u001b[2J \\uFFFE \\uFFFF \\t end\"");
    Write(L"hostile.json", text);
    Write(L"other.json", ManyItemsText(3, {}));
    const VetroRun alone = runner->Run({L"scan", L"hostile.json"});
    EXPECT_EQ(alone.status, 1u) << alone.err;
    const VetroRun many = runner->Run({L"scan", L"--junit", L"report.xml", L"hostile.json", L"other.json"});
    EXPECT_EQ(many.status, 1u) << many.err;
    std::string row;
    for (const std::string& line : Lines(alone.out))
        if (line.find("refers to an invalid") != std::string::npos) row = line;
    ASSERT_FALSE(row.empty()) << alone.out;
    EXPECT_THAT(row, HasSubstr("A&<b> \"q\" 'x' <U+001B>[2J <U+FFFE> <U+FFFF> <U+0009> end"));
    EXPECT_THAT(many.out, HasSubstr(row + "\n"));
    EXPECT_EQ(many.out.substr(0, alone.out.size()), alone.out);
    const char* checker = std::getenv("JUNIT_CHECK");
    ASSERT_NE(checker, nullptr);
    ASSERT_TRUE(RunShell("python3 '" + std::string(checker) + "' report.xml facts.json", directory));
    const json::Value facts = json::Parse(ReadBytes(At(L"facts.json")));
    const std::vector<json::Value>& texts = facts.Find("suites")->items()[0].Find("failureTexts")->items();
    ASSERT_EQ(texts.size(), 1u);
    const std::vector<std::string> body = Lines(texts[0].text());
    ASSERT_EQ(body.size(), 4u) << texts[0].text();
    EXPECT_THAT(row, HasSubstr(body[0]));
    EXPECT_THAT(body[0], HasSubstr("A&<b> \"q\" 'x' <U+001B>[2J <U+FFFE> <U+FFFF> <U+0009> end"));
    EXPECT_THAT(body[1], StartsWith("Error type: "));
    EXPECT_EQ(body[2], "Fix: Remove Invalid Reference");
    EXPECT_THAT(body[3], StartsWith("Item: SystemDimension item 2 (A2 \"A&<b>"));
}

// --shard K/N takes its share of the files listed, the same share for a file however the
// run names the folder; a malformed K/N is refused before anything runs.
TEST_F(VetroManyFiles, ShardsOfAFolderSplitItsFilesAmongCiJobs) {
    for (int n = 1; n <= 12; ++n) Write(L"r" + std::to_wstring(n) + L".json", ManyItemsText(3, {}));
    std::multiset<std::string> files;
    for (int shard = 1; shard <= 3; ++shard) {
        const VetroRun run = runner->Run({L"scan", L"--shard", std::to_wstring(shard) + L"/3", L"."});
        EXPECT_TRUE(run.status == 0u) << run.out << run.err;
        for (const auto& [file, row] : SummaryOf(run.out)) files.insert(file.substr(file.find_last_of("\\/") + 1));
    }
    EXPECT_EQ(files.size(), 12u);
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(files.count("r" + std::to_string(n) + ".json"), 1u) << n;
    for (const wchar_t* bad : {L"0/3", L"4/3", L"x", L"1/0"}) {
        const VetroRun refused = runner->Run({L"fix", L"--shard", bad, L"."});
        EXPECT_EQ(refused.status, 2u) << Narrow(bad);
        EXPECT_THAT(refused.err, HasSubstr("--shard needs K/N")) << Narrow(bad);
        EXPECT_FALSE(Exists(At(L"r1.json.journal")));
    }
}

}  // namespace
}  // namespace plov::testing
