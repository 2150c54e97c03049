#include "scan_fixture.h"

#include "late_binding.h"
#include "live_standins.h"

namespace plov::testing {

std::wstring ProblemText(long position, const std::wstring& name) {
    return L"Error [function CheckObjRefAsItemInTargetObj()]: Schema.SystemDimension's item " +
           std::to_wstring(position) + L" (" + name + L") refers to an invalid Attribute.";
}

void ScanTest::SetUp() {
    TracedTest::SetUp();
    hostFaults = std::make_shared<platform::FaultPlan>();
    m_collections.emplace(CLSID_cHostCollection, platform::HostCollectionStandIn::Creator(hostFaults));
    m_records.emplace(CLSID_cTestError, platform::TestErrorStandIn::Creator(hostFaults));
    test = MakeObject<cSystemDimension_Test>();
}

void ScanTest::TearDown() {
    test.Reset();
    found.Reset();
    log.Reset();
    session.Reset();
    repository.reset();
    m_records.reset();
    m_collections.reset();
    TracedTest::TearDown();
    EXPECT_TRUE(NoLiveStandIns());
}

void ScanTest::RegisterRecordClass(std::shared_ptr<platform::FaultPlan> faults) {
    m_records.reset();
    m_records.emplace(CLSID_cTestError, platform::TestErrorStandIn::Creator(std::move(faults)));
}

void ScanTest::Open(platform::Repository model) {
    repository = platform::RepositoryStandIn::Make(std::move(model));
    session = repository->OpenSession();
    log = MakeObject<platform::TestLogStandIn>();
    // The name given here is the prefix under which fault rules address this list, as in
    // "Found.Add".
    found = MakeObject<platform::HostCollectionStandIn>(hostFaults, L"Found");
}

ResultCode ScanTest::Execute(IDispatch* parameter) {
    HostCollection* errors = found.Get();
    ResultCode result = static_cast<ResultCode>(0);
    EXPECT_EQ(static_cast<ITest*>(test.Get())->Execute(parameter, log.Get(), &errors, &result), S_OK);
    return result;
}

platform::TestErrorStandIn& ScanTest::Record(size_t index) {
    ComPtr<_cTestError> record;
    Check(DispatchOf(found->entries().at(index).item.get()).As(&record));
    return *static_cast<platform::TestErrorStandIn*>(record.Get());
}

ResultCode ScanTest::ApplyFix(size_t record) {
    platform::TestErrorStandIn& error = Record(record);
    ComPtr<HostCollection> related;
    EXPECT_EQ(error.get_RelatedObjects(related.GetAddressOf()), S_OK);
    HostCollection* relatedArgument = related.Get();
    ResultCode result = static_cast<ResultCode>(0);
    EXPECT_EQ(error.fix()->Execute(session.Get(), log.Get(), &relatedArgument, &result), S_OK);
    return result;
}

std::vector<std::wstring> ScanTest::RemainingObjectIds() {
    std::vector<std::wstring> ids;
    for (const platform::HolderItem& item : repository->repository().systemDimension.items) ids.push_back(item.objectId);
    return ids;
}

}  // namespace plov::testing
