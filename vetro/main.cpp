// vetro: a console host for test collection plug-ins. See docs/vetro.md.
#include "command_line.h"
#include "console.h"
#include "interrupt.h"
#include "many_files.h"
#include "thread.h"
#include "thread_heap.h"
#include "vetro_commands.h"
#include "worker.h"
#include "worker_protocol.h"


int wmain(int argc, wchar_t** argv) {
    using namespace plov::vetro;
    // The run's own thread makes and frees its blocks without a lock, as a file's thread does.
    const ScopedThreadHeap heap;
    // First: a Ctrl-C from here on is noted for the run to act on, never ends it mid-write.
    InstallInterruptHandler();
    plov::PrepareThreadEnds();
    const std::vector<std::wstring> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == kWorkerOption) {
        // A worker of a run of many files: no console output of its own, and an apartment
        // for each file's thread.
        return RunWorker(std::vector<std::wstring>(arguments.begin() + 1, arguments.end()));
    }
    const Output out(STD_OUTPUT_HANDLE);
    const Output errors(STD_ERROR_HANDLE);
    Options options;
    try {
        options = ParseCommandLine(arguments);
    } catch (const UsageError& error) {
        errors.TryLine(L"vetro: " + error.message());
        errors.TryLine(L"Try 'vetro --help'.");
        return kExitFailure;
    }
    // The files of a run of many go to worker processes of this program; each file's run
    // makes the apartment it runs in.
    return RunsAsMany(options) ? RunMany(options, out, errors) : RunVetro(options, out, errors);
}
