/*
 * Carries out one command and turns its result, or what it throws, into an exit status. RunVetro
 * answers help and version itself and passes the rest to RunFile, which starts COM, has RunOne do
 * the work, flushes the JUnit report if there is one and times the run. RunOne sets up the trace
 * file, the host's components and the repository run, in that order, and picks the command. The
 * FileOutcome collects status, failure text, counts and seconds on the way.
 */
#include "vetro_commands.h"

#include "change_log.h"
#include "host_components.h"
#include "junit_report.h"
#include "plugin_client.h"
#include "repository_run.h"
#include "run_interrupted.h"
#include "test_points.h"
#include "trace_file.h"

#include <objbase.h>

#include <chrono>
#include <new>

namespace plov::vetro {

namespace {

// One file's run as a whole: the trace, the host's components, the command.
int RunOne(const Options& options, const Output& out, const Output& errors, const RunContext& context,
           FileOutcome& outcome) {
    try {
        // Made before the components and the run, so that a refused trace name stops the command
        // before either exists.
        std::optional<TraceFile> trace;
        if (options.traceFile) {
            std::vector<ListedFile> repositories;
            if (options.repository) repositories.push_back({*options.repository, *options.repository, {}, {}});
            trace.emplace(options, repositories);
        }
        HostComponents components(trace.has_value());
        int status = kExitFailure;
        std::exception_ptr failure;
        try {
            RepositoryRun run(options, out, errors, components, context, outcome);
            switch (options.command) {
            case Options::Command::Scan: status = run.Scan(); break;
            case Options::Command::Undo: status = run.Undo(); break;  // also --list and --dry-run
            default: status = run.Fix(); break;
            }
        } catch (...) {
            // Held until the trace is written; the rethrow below then takes it to the outer
            // handlers, which choose the message and status.
            failure = std::current_exception();
        }
        // Also after a failure: the trace is what tells where it happened.
        if (trace) trace->Write(components.logging().lines());
        ReachPoint("end");
        if (failure) std::rethrow_exception(failure);
        return status;
    } catch (const RunInterrupted& interrupted) {
        errors.TryLine(L"vetro: " + interrupted.message());
        return kExitInterrupted;
    } catch (const Failure& failure) {
        outcome.failure = failure.description();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception: its handler has to come before the general
        // one for this text to be used.
        outcome.failure = L"out of memory: the repository is too large for the memory this program can use";
    } catch (const std::exception& error) {
        outcome.failure = text::FromUtf8(error.what());
    }
    errors.TryLine(L"vetro: " + outcome.failure);
    return kExitFailure;
}

// The collection as the registry has it: the class, the DLL and the DLL's file version.
std::wstring PluginVersionText(const std::wstring& progId) {
    // The text ends at the first thing found missing: the class, its in-process server, the DLL on
    // disk, then the file version.
    const RegisteredServer server = FindRegisteredServer(progId);
    std::wstring text = L"Test collection: " + progId;
    if (server.clsid.empty()) return text + L", not registered (" + RegistrationAdvice(progId) + L")\n";
    text += L" " + server.clsid;
    if (server.serverPath.empty()) return text + L", with no in-process server registered\n";
    text += L" in " + server.serverPath;
    if (GetFileAttributesW(server.serverPath.c_str()) == INVALID_FILE_ATTRIBUTES) return text + L" (the file is missing)\n";
    return text + (server.fileVersion.empty() ? L", no file version" : L", file version " + server.fileVersion) + L"\n";
}

}  // namespace

FileOutcome RunFile(const Options& options, const Output& out, const Output& errors, const RunContext& context) {
    const auto start = std::chrono::steady_clock::now();
    FileOutcome outcome;
    SetTestPointFile(options.repository ? *options.repository : std::wstring());
    // S_FALSE, COM already started on this thread in the same mode, passes as success and needs
    // the CoUninitialize below as well. A failed start must not be paired with one, hence the
    // return here.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        outcome.status = kExitFailure;
        outcome.failure = L"COM cannot be started";
        errors.TryLine(L"vetro: " + outcome.failure);
        return outcome;
    }
    // What RunOne makes is destroyed by the time it returns, so its components are gone before
    // CoUninitialize.
    outcome.status = RunOne(options, out, errors, context, outcome);
    if (context.junit) {
        try {
            context.junit->Flush();
        } catch (const Failure& failure) {
            // A report that cannot be written fails even a run that ended clean, but an
            // interrupted run keeps its own status, and a failure noted earlier keeps its text.
            if (outcome.status != kExitInterrupted) outcome.status = kExitFailure;
            if (outcome.failure.empty()) outcome.failure = failure.description();
            errors.TryLine(L"vetro: " + failure.description());
        }
        outcome.junit = context.junit->counts();
    }
    CoUninitialize();
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

int RunVetro(const Options& options, const Output& out, const Output& errors) {
    if (options.command == Options::Command::Help) {
        out.Write(UsageText());
        return kExitClean;
    }
    if (options.command == Options::Command::Version) {
        out.Write(VersionText() + PluginVersionText(options.collection) + L"Journal format: " +
                  std::to_wstring(store::kJournalFormat) + L" (reads " + std::to_wstring(store::kOldestJournalFormat) +
                  L" to " + std::to_wstring(store::kJournalFormat) + L")\n");
        return kExitClean;
    }
    // Only the status goes on to the caller; the failures RunFile and RunOne caught are already on
    // the error output.
    return RunFile(options, out, errors, RunContext()).status;
}

}  // namespace plov::vetro
