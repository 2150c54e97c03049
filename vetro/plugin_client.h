// What the host does with a test collection plug-in, through COM only: create the
// collection by ProgID, read its tests, run a test against a session and read the records
// it found, apply a record's default fix.
#pragma once

#include "com_types.h"
#include "failure.h"
#include "found_problem.h"

#include "qrt_master.h"
#include "vetro_test.h"

#include <optional>
#include <string>
#include <vector>

namespace plov::vetro {

constexpr const wchar_t* kDefaultCollection = L"PLOV204618.cPLOV204618_TestCollection";
// The plug-in's ProgIDs begin so; its DLL, as regsvr32 is given it.
constexpr const wchar_t* kPluginProgIdPrefix = L"PLOV204618.";
constexpr const wchar_t* kPluginDll = L"PLOV204618.dll";

// One found-error record as the host reads it: the problem it tells of, and what its fix
// is run with.
struct FoundRecord {
    FoundProblem problem;
    ComPtr<IFix> defaultFix;
    ComPtr<HostCollection> relatedObjects;
};

struct TestRun {
    std::wstring id;
    std::wstring name;
    ResultCode result = rcFailure;
    // The host's collection the test filled, and how many records it holds.
    ComPtr<HostCollection> found;
    long foundCount = 0;
    // Read from found when the run was made with RecordReading::All or ::Fixes; left empty
    // by RecordReading::OnDemand, whose records are read one at a time with ReadFoundRecord.
    std::vector<FoundRecord> records;
    // The records hold what their fixes need, not their texts (RecordReading::Fixes).
    bool heldWithoutTexts = false;

    size_t recordCount() const noexcept { return static_cast<size_t>(foundCount); }
    // The problem of the record at a 0-based place, when the run holds it whole.
    const FoundProblem* heldProblem(size_t at) const noexcept {
        return !heldWithoutTexts && at < records.size() ? &records[at].problem : nullptr;
    }
};

// Every record read whole and held; none held, each read when it is shown; or of each what
// its fix needs held (RecordDetail::Fix), its texts read when shown: a fix of a million
// records holds no description.
enum class RecordReading { All, OnDemand, Fixes };
// What of a record is read: all of it; what a table row shows (no related objects); or what
// its fix is run with and reports (no description, no error type).
enum class RecordDetail { Full, Summary, Fix };

// What the registry says serves a ProgID: its class, the DLL registered as the class's
// in-process server and that file's version, as `vetro --version` shows them.
struct RegisteredServer {
    std::wstring clsid;       // "{...}"; empty when the ProgID is not registered
    std::wstring serverPath;  // InprocServer32; empty when the class names none
    std::wstring fileVersion; // "1.0.0.0" from the DLL's version resource; empty when it has none
};
RegisteredServer FindRegisteredServer(const std::wstring& progId);

// How to register the collection: regsvr32 of its DLL (named, for this plug-in's ProgIDs),
// and, when vetro.exe runs from a build tree, the script that registers it there.
std::wstring RegistrationAdvice(const std::wstring& progId);

class TestCollectionClient {
public:
    // Raises a Failure that says what is missing when the class cannot be created.
    explicit TestCollectionClient(const std::wstring& progId);

    std::vector<ComPtr<ITest>> Tests();

private:
    std::wstring m_progId;
    ComPtr<ITestCollection> m_collection;
};

// Runs the test with a session and a log of the host's; with RecordReading::All it also
// reads every record it found.
TestRun RunTest(ITest* test, Session* session, TestLog* log, RecordReading reading = RecordReading::All);

// The record at a 1-based position of the run's collection, read now; of a run that holds
// what the fixes need (RecordReading::Fixes), only the texts are read, the rest is the held.
FoundRecord ReadFoundRecord(const TestRun& run, long position, RecordDetail detail = RecordDetail::Full);
// The same into a record of the caller's, whose texts keep their room from one to the next.
void ReadFoundRecord(const TestRun& run, long position, RecordDetail detail, FoundRecord& record);

// The target as the holder holds it now, read again just before a fix.
// Into the caller's target, whose texts keep their room from one fix to the next; false when
// it cannot be read, the target then unspecified.
bool CurrentRemovalTarget(const FoundRecord& record, RemovalTarget& target);

// Runs the record's default fix with the session and the record's related objects.
ResultCode ApplyFix(const FoundRecord& record, Session* session, TestLog* log);

// What a person reads for a fix's result.
std::wstring FixResultText(ResultCode result);

}  // namespace plov::vetro
