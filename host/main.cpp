// vetro: a console host for test collection plug-ins. See docs/vetro.md.
#include "command_line.h"
#include "console.h"
#include "interrupt.h"
#include "vetro_commands.h"

#include <objbase.h>

int wmain(int argc, wchar_t** argv) {
    using namespace vetro::host;
    const Output out(STD_OUTPUT_HANDLE);
    const Output errors(STD_ERROR_HANDLE);
    Options options;
    try {
        options = ParseCommandLine(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        errors.Line(L"vetro: " + error.message());
        errors.Line(L"Try 'vetro --help'.");
        return kExitFailure;
    }
    // Plug-ins are registered for the apartment threading model: the host's thread is an STA.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        errors.Line(L"vetro: COM cannot be started");
        return kExitFailure;
    }
    InstallInterruptHandler();
    int status = RunVetro(options, out, errors);
    CoUninitialize();
    return status;
}
