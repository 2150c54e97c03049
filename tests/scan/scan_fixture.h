// A host's view of one run: the host classes made available to the plug-in in this
// apartment, an in-memory repository, its session, the host's log and found-errors list.
#pragma once

#include "class_registration.h"
#include "com_fixture.h"
#include "host_collection.h"
#include "metadata_standin.h"
#include "system_dimension_test.h"
#include "test_error.h"
#include "test_log.h"

#include <memory>
#include <optional>

namespace plov::testing {

constexpr const wchar_t* kTestLabel = L"cSystemHiearchy_Test";
constexpr const wchar_t* kFixLabel = L"cObjectNotInSchema_Fix";

// The problem text of a dangling system dimension item.
std::wstring ProblemText(long position, const std::wstring& name);

class ScanTest : public TracedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new repository, session, log and found-errors list.
    void Open(platform::Repository repository);
    ResultCode Execute(IDispatch* parameter);
    ResultCode Execute() { return Execute(session.Get()); }
    // The fix of a found record, run as the host runs it: with the session and the record's
    // related objects.
    ResultCode ApplyFix(size_t record);

    platform::TestErrorStandIn& Record(size_t index);
    std::vector<platform::LoggedEvent> Events() const { return log->events(); }
    std::vector<std::wstring> RemainingObjectIds();
    // Registers another class object for the host's records in place of the first.
    void RegisterRecordClass(std::shared_ptr<platform::FaultPlan> faults);

    std::shared_ptr<platform::FaultPlan> hostFaults;
    std::shared_ptr<platform::RepositoryStandIn> repository;
    ComPtr<Session> session;
    ComPtr<platform::TestLogStandIn> log;
    ComPtr<platform::HostCollectionStandIn> found;
    ComPtr<cSystemDimension_Test> test;

private:
    std::optional<platform::ScopedClassObject> m_collections;
    std::optional<platform::ScopedClassObject> m_records;
};

}  // namespace plov::testing
