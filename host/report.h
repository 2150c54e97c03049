// What a scan found, as a table for a person or as JSON for a program (format in
// docs/vetro.md).
#pragma once

#include "console.h"
#include "json.h"
#include "plugin_client.h"

#include <string>
#include <vector>

namespace vetro::host {

struct ScanReport {
    std::wstring repository;
    std::wstring collection;
    std::vector<TestRun> runs;

    size_t problemCount() const;
    bool anyTestFailed() const;
};

// Sets "holder", "position" and "item" on a JSON object.
void SetTargetMembers(json::Value& object, const RemovalTarget& target);

// "SystemDimension item 3 (ATT-3 "Region", type 12)"
std::wstring DescribeTarget(const RemovalTarget& target);

void PrintTable(const ScanReport& report, const Output& out);
json::Value ReportAsJson(const ScanReport& report);

}  // namespace vetro::host
