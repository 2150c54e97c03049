// vetro: a console host for test collection plug-ins. See docs/vetro.md.
#include "command_line.h"
#include "console.h"
#include "interrupt.h"
#include "multi_run.h"
#include "thread_heap.h"
#include "vetro_commands.h"

#include <objbase.h>

int wmain(int argc, wchar_t** argv) {
    using namespace plov::vetro;
    // The run's own thread makes and frees its blocks without a lock, as a file's thread does.
    const ScopedThreadHeap heap;
    // First: a Ctrl-C from here on is noted for the run to act on, never ends it mid-write.
    InstallInterruptHandler();
    const Output out(STD_OUTPUT_HANDLE);
    const Output errors(STD_ERROR_HANDLE);
    Options options;
    try {
        options = ParseCommandLine(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        errors.TryLine(L"vetro: " + error.message());
        errors.TryLine(L"Try 'vetro --help'.");
        return kExitFailure;
    }
    // Plug-ins are registered for the apartment threading model: the host's thread is an STA.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        errors.TryLine(L"vetro: COM cannot be started");
        return kExitFailure;
    }
    // Each file of a run of many gets a thread and an apartment of its own.
    int status = RunsAsMany(options) ? RunMany(options, out, errors) : RunVetro(options, out, errors);
    CoUninitialize();
    return status;
}
