// The fix run by the host: IFix.Execute binds the session's objects, unpacks the related
// objects and removes the reference they describe.
#include "invalid_reference_fix.h"
#include "scan_fixture.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using platform::HostCollectionStandIn;
using platform::RepositoryBuilder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds the fix to the scan fixture but runs no scan. The related objects are built by hand, so
// these tests can also give the fix lists that a scan would not file.
class FixExecuteTest : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        fix = MakeObject<cInvalidReference_Fix>();
    }
    void TearDown() override {
        fix.Reset();  // it holds the session's objects of its last run
        ScanTest::TearDown();
    }

    // The related objects the scan records for the system dimension item at position.
    ComPtr<HostCollectionStandIn> RelatedObjectsFor(long position, size_t count = 5) {
        ComPtr<ObjectSource> source;
        ComPtr<Schema> schema;
        ComPtr<SystemDimensionHolder> holder;
        session->get_ObjectSource(source.GetAddressOf());
        source->get_Schema(schema.GetAddressOf());
        schema->get_SystemDimension(holder.GetAddressOf());
        // The order is what counts, since the entries have no keys: reference name, type number,
        // holder to remove from, object to save, position. Holder and object to save are the same
        // object here.
        const Variant values[] = {Variant(L"Attribute"), Variant(12L), Variant(static_cast<IDispatch*>(holder.Get())),
                                  Variant(static_cast<IDispatch*>(holder.Get())), Variant(position)};
        ComPtr<HostCollectionStandIn> related = MakeObject<HostCollectionStandIn>();
        // A count below 5 drops values from the end, so 4 leaves out the position. A count above 5
        // would read past the array.
        for (size_t i = 0; i < count; ++i) related->Add(values[i].get(), Variant::Missing().get());
        return related;
    }

    // The call itself must give S_OK even when the fix fails, because failure travels in the
    // result code. The result starts at 0, so the value returned is never an uninitialized one.
    ResultCode Run(IDispatch* parameter, HostCollectionStandIn* related) {
        HostCollection* argument = related;
        ResultCode result = static_cast<ResultCode>(0);
        EXPECT_EQ(static_cast<IFix*>(fix.Get())->Execute(parameter, log.Get(), &argument, &result), S_OK);
        return result;
    }

    size_t ErrorLines() const {
        size_t count = 0;
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test. The bool adds 0 or 1.
        for (const std::wstring& line : traceLines()) count += line.rfind(L"Error found: ", 0) == 0;
        return count;
    }

    ComPtr<cInvalidReference_Fix> fix;
};

TEST_F(FixExecuteTest, RemovesTheItemAndSavesTheHolderWithoutWritingToTheLog) {
    Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
    EXPECT_EQ(Run(session.Get(), RelatedObjectsFor(2).Get()), rcSuccess);
    EXPECT_THAT(RemainingObjectIds(), ElementsAre(L"OBJ-1", L"OBJ-3"));
    EXPECT_EQ(repository->saves().size(), 1u);
    EXPECT_THAT(Events(), IsEmpty());
    EXPECT_THAT(traceLines(), ElementsAre(EnterLine(kFixLabel, L"Function IFix_Execute"),
                                          EnterLine(kFixLabel, L"RemoveInvalidReference"),
                                          LeaveLine(kFixLabel, L"RemoveInvalidReference"),
                                          LeaveLine(kFixLabel, L"Function IFix_Execute")));
}

TEST_F(FixExecuteTest, BadInputGivesThreeWithOneErrorLineAndTouchesNothing) {
    struct Case {
        const char* label;
        size_t relatedCount;
        bool saveObjectIsText;
        bool parameterIsSession;
    };
    const Case cases[] = {
        {"four related objects", 4, false, true},
        {"item 4 is not an ObjectInfo", 5, true, true},
        {"the parameter is not a session", 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one logging service. Without this, the second case would count the first
        // one's error line as well and find 2.
        logging().clear();
        Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
        ComPtr<HostCollectionStandIn> related = RelatedObjectsFor(2, c.relatedCount);
        if (c.saveObjectIsText) {
            related = MakeObject<HostCollectionStandIn>();
            ComPtr<HostCollectionStandIn> full = RelatedObjectsFor(2);
            // Copies the complete list but puts text at index 3, the fourth item and the object to
            // save. The count stays 5, so the list's length cannot be what makes the fix fail.
            for (size_t i = 0; i < 5; ++i) {
                Variant value = i == 3 ? Variant(L"not an object") : full->entries()[i].item;
                related->Add(value.get(), Variant::Missing().get());
            }
        }
        // The log is a live COM object that is no session, so this case tests the session check
        // and not a null parameter.
        EXPECT_EQ(Run(c.parameterIsSession ? static_cast<IDispatch*>(session.Get()) : log.Get(), related.Get()),
                  rcFailure);
        EXPECT_EQ(ErrorLines(), 1u);
        EXPECT_EQ(RemainingObjectIds().size(), 3u);
        EXPECT_THAT(repository->saves(), IsEmpty());
        // Three remaining items show only that nothing was lost. Zero calls show that the fix did
        // not even try a removal.
        EXPECT_EQ(repository->faults().Calls(L"Holder.Remove"), 0u);
    }
}

// The removal ran and saved, then could not write its Leave line: the call fails, and the
// fix reports that failure in its own "Error found: " line.
TEST_F(FixExecuteTest, ARemovalThatFailsAsACallIsReportedWithItsFailure) {
    Open(RepositoryBuilder().Items(3).Dangling({2}).Build());
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    // Trace calls 1 and 2 write the two Enter lines, and call 3 would write the Leave line of
    // RemoveInvalidReference. That line is therefore absent below, and the error line follows as
    // call 4.
    logging().faults().Fail(L"LoggingService.Trace", full, L"The trace file is full").AtCall(3);
    EXPECT_EQ(Run(session.Get(), RelatedObjectsFor(2).Get()), rcFailure);
    // HRESULT is signed, so the number in the error line is a negative decimal: 0x80070070 appears
    // as -2147024784.
    EXPECT_THAT(traceLines(), ElementsAre(EnterLine(kFixLabel, L"Function IFix_Execute"),
                                          EnterLine(kFixLabel, L"RemoveInvalidReference"),
                                          L"Error found: " + std::to_wstring(full) + L" The trace file is full ",
                                          LeaveLine(kFixLabel, L"Function IFix_Execute")));
    // The failure result does not undo the work: the item is gone and the holder was saved once.
    EXPECT_THAT(RemainingObjectIds(), ElementsAre(L"OBJ-1", L"OBJ-3"));
    EXPECT_EQ(repository->saves().size(), 1u);
}

TEST_F(FixExecuteTest, ASecondExecutionBindsTheSecondSessionsObjects) {
    Open(RepositoryBuilder().Items(2).Dangling({1}).Build());
    EXPECT_EQ(Run(session.Get(), RelatedObjectsFor(1).Get()), rcSuccess);
    // Open replaces the fixture's repository, so the first is kept here to count its saves after
    // the second run.
    auto firstRepository = repository;

    Open(RepositoryBuilder().Items(2).Dangling({2}).Build());
    EXPECT_EQ(Run(session.Get(), RelatedObjectsFor(2).Get()), rcSuccess);

    ComPtr<Session> boundSession;
    ComPtr<ObjectSource> boundSource, expectedSource;
    ComPtr<Schema> boundSchema, expectedSchema;
    fix->get_g_oSession(boundSession.GetAddressOf());
    fix->get_g_oObjectSource(boundSource.GetAddressOf());
    fix->get_g_oSchema(boundSchema.GetAddressOf());
    session->get_ObjectSource(expectedSource.GetAddressOf());
    expectedSource->get_Schema(expectedSchema.GetAddressOf());
    // One COM object may hand out different pointers for different interfaces, so the objects are
    // compared by identity and not by pointer value.
    EXPECT_EQ(platform::IdentityOf(boundSession.Get()), platform::IdentityOf(session.Get()));
    EXPECT_EQ(platform::IdentityOf(boundSource.Get()), platform::IdentityOf(expectedSource.Get()));
    EXPECT_EQ(platform::IdentityOf(boundSchema.Get()), platform::IdentityOf(expectedSchema.Get()));
    // One save in each repository shows that the second run wrote to its own session's holder and
    // not again to the first one's.
    EXPECT_EQ(firstRepository->saves().size(), 1u);
    EXPECT_EQ(repository->saves().size(), 1u);
}

}  // namespace
}  // namespace plov::testing
