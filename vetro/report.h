// What a scan found, as a table for a person or as JSON for a program (format in
// docs/vetro.md). Both are written as the records are read from the test's collection, so
// that a report of a million records is never held whole.
#pragma once

#include "console.h"
#include "json.h"
#include "plugin_client.h"

#include <string>
#include <vector>

namespace plov::vetro {

struct ScanReport {
    std::wstring repository;
    std::wstring collection;
    std::vector<TestRun> runs;

    size_t problemCount() const;
    bool anyTestFailed() const;
};

// How the table is shown: to fit a terminal of that many columns (0: into a file or a
// pipe, each row one whole line), or its closing lines alone (-q).
struct TableForm {
    size_t columns = 0;
    bool quiet = false;
};

// Both raise a Failure when a write fails, and RunInterrupted when the run is interrupted
// while they read the records. Each record is read once, as its row is written.
void PrintTable(const ScanReport& report, const Output& out, const TableForm& form);
void WriteJsonReport(const ScanReport& report, const Output& out);

// JSON text with the characters a terminal would act on written as \u escapes besides
// those JSON requires (DEL, C1 controls, format characters, line and paragraph separators).
std::string TerminalSafeJson(std::string_view json);

}  // namespace plov::vetro
