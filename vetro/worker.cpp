#include "worker.h"

#include "console.h"
#include "failure.h"
#include "interrupt.h"
#include "junit_report.h"
#include "thread.h"
#include "thread_heap.h"
#include "vetro_commands.h"
#include "worker_protocol.h"

#include <windows.h>

#include <cwchar>
#include <optional>

namespace plov::vetro {

int RunWorker(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 1) return kExitFailure;
    const HANDLE stop = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(arguments[0].c_str(), nullptr, 10)));
    if (!InterruptOnEvent(stop)) return kExitFailure;
    const HANDLE requests = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE answers = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string pending, line;
    while (ReadLineFrom(requests, pending, line)) {
        WorkerRequest request;
        try {
            request = RequestFromWire(line);
        } catch (const Failure&) {
            return kExitFailure;
        }
        const HANDLE outFile = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.out));
        const HANDLE errFile = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.err));
        const HANDLE junitFile = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request.junit));
        bool answered = true;
        FileOutcome outcome;
        // Each file on a thread of its own, a single-threaded apartment of its own: the
        // plug-in keeps its module state (its logging service among it) per apartment, and
        // a file run after another must find it as a run of that file alone does.
        try {
            Thread(L"for the file", [&] {
                const ScopedThreadHeap heap;
                const Output out(outFile, L"standard output");
                const Output errors(errFile, L"standard error");
                std::optional<JunitCases> junit;
                if (junitFile) junit.emplace(junitFile);
                RunContext context;
                context.junit = junit ? &*junit : nullptr;
                context.loaded = [&](size_t items) { answered = WriteLineTo(answers, LoadedLine(items)) && answered; };
                outcome = RunFile(request.AsOptions(), out, errors, context);
            }).Join();
        } catch (const Failure& failure) {
            outcome = FileOutcome();
            outcome.status = kExitFailure;
            outcome.failure = failure.description();
            Output(errFile, L"standard error").TryLine(L"vetro: " + outcome.failure);
        }
        // The report's files are the parent's to show: this process lets go of them.
        CloseHandle(outFile);
        CloseHandle(errFile);
        if (junitFile) CloseHandle(junitFile);
        if (!answered || !WriteLineTo(answers, OutcomeLine(outcome))) return kExitFailure;
        if (InterruptRequested()) break;
    }
    return kExitClean;
}

}  // namespace plov::vetro
