/*
 * Checks the name given for the trace and writes the trace lines to that file as UTF-8. The
 * constructor passes the name through Checked before m_file is made from it, so a refused name
 * throws before there is a file object; Write then sends the lines and commits.
 */
#include "trace_file.h"

#include "failure.h"
#include "file_identity.h"
#include "output_names.h"
#include "utf8.h"

#include <windows.h>

namespace plov::vetro {

namespace {

const std::wstring& Checked(const Options& options, const std::vector<ListedFile>& repositories) {
    const std::wstring& path = *options.traceFile;
    RefuseOutputName(L"--trace", path, repositories);
    if (!options.repository && !options.traceFileAttached &&
        GetFileAttributesW(store::ExactPath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        throw Failure(E_INVALIDARG, L"vetro",
                      L"--trace " + path +
                          L": the file exists and no repository is given: was it meant as the repository? Name the "
                          L"repository after the trace file, or write --trace=" + path +
                          L" to replace the file with the trace of a run on the built-in sample; nothing was run");
    return path;
}

}  // namespace

TraceFile::TraceFile(const Options& options, const std::vector<ListedFile>& repositories)
    : m_file(Checked(options, repositories), L"the trace file") {}

void TraceFile::Write(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) {
        text += text::ToUtf8(line);
        text += '\n';
        // Whole lines gather until they reach 1 MiB (1u << 20 bytes), so that a long trace takes
        // neither a write per line nor memory for its whole text.
        if (text.size() >= (1u << 20)) {
            m_file.Write(text);
            text.clear();
        }
    }
    m_file.Write(text);
    m_file.Commit();
}

}  // namespace plov::vetro
