// The one rule for the files vetro writes besides the repositories (--trace, --junit):
// none may be a repository of the run, a name vetro keeps for its own files beside a
// repository (its journal, the journal's archive, a save's staged file), or the file
// standard output or standard error goes to. Checked before anything is run.
#pragma once

#include "file_list.h"

#include <string>
#include <vector>

namespace plov::vetro {

// Raises a Failure "OPTION PATH: <why>; nothing was run" when the name may not be written.
void RefuseOutputName(const wchar_t* option, const std::wstring& path, const std::vector<ListedFile>& repositories);

// An option's value is the argument after it, so a forgotten report name takes the first
// repository's place: `--junit a.json b.json` would write the report over a.json. An
// existing FILE that holds JSON (its first character '{', as a repository's) is refused as
// a likely repository, unless given attached (--junit=FILE), which says it is meant.
// Raises a Failure.
void RefuseForgottenReportName(const std::wstring& path, bool attached);

}  // namespace plov::vetro
