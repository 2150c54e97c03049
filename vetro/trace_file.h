// The trace lines of one file's run (--trace FILE), written whole at the run's end, also
// after a failure: they tell where it happened. The name is checked before anything is
// run (RefuseOutputName), and a FILE that exists with no repository given is refused as a
// likely forgotten repository name unless it is given attached (--trace=FILE).
#pragma once

#include "command_line.h"
#include "file_list.h"
#include "output_file.h"

#include <string>
#include <vector>

namespace plov::vetro {

class TraceFile {
public:
    // repositories: the run's files (none for the built-in sample). Raises a Failure.
    TraceFile(const Options& options, const std::vector<ListedFile>& repositories);

    void Write(const std::vector<std::wstring>& lines);

private:
    OutputFile m_file;
};

}  // namespace plov::vetro
