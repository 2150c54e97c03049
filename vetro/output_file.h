// A file vetro writes whole at the end of a run (the trace, the JUnit report): staged
// beside its name when the run starts, so that a place that cannot be written stops the
// run before anything is done, and put in its place in one rename at the end, so that a
// reader finds the old file or the new one, never a part. The staging is the repository's
// own (store::StagedReplacement): one way to replace a file.
#pragma once

#include "file_io.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plov::vetro {

class OutputFile {
public:
    // what: "the trace file", "the JUnit report", for messages. Raises a Failure naming it.
    OutputFile(std::wstring path, std::wstring what);

    const std::wstring& path() const noexcept { return m_path; }
    void Write(std::string_view text);
    // Puts what was written in the file's place; raises a Failure naming the file, the
    // old file untouched.
    void Commit();

private:
    [[noreturn]] void Raise(const Failure& failure) const;

    std::wstring m_path;
    std::wstring m_what;
    std::unique_ptr<store::StagedReplacement> m_staged;
};

// A file of the temporary folder that holds what a run writes until its turn to be shown
// or copied (a stream of one file's run, its JUnit test cases); gone when closed, also
// when the process ends. what names it ("out", "cases"). Raises a Failure.
store::FileHandle TemporaryFile(const wchar_t* what);

// Hands what a temporary file holds to a sink, in pieces, from its start. Raises a Failure.
void ReadFromStart(const store::FileHandle& file, const std::function<void(std::string_view)>& sink);

}  // namespace plov::vetro
