// The seams the sweep stands on: a fault plan counts and orders the calls it sees, and
// every stand-in object is counted while it lives.
#include "host_collection.h"
#include "live_standins.h"
#include "metadata_standin.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

using platform::FaultPlan;
using platform::LiveClassCount;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Counts run per member name from 1, so the strike on call 2 of Holder.Item spares its calls 1 and
// 3. Hit throws Failure for a planned failure, returns true for a planned empty result and false
// otherwise.
TEST(FaultPlan, CountsEveryMemberAndStrikesOnlyThePlannedCall) {
    FaultPlan plan;
    plan.Fail(L"Holder.Item", E_ACCESSDENIED).AtCall(2);
    plan.GiveNothing(L"Item.Info").AtCall(1);
    EXPECT_FALSE(plan.Hit(L"Holder.Item"));
    try {
        // Passed as a std::wstring instead of a literal, the name must still reach the same
        // counter.
        plan.Hit(std::wstring(L"Holder.Item"));
        // FAIL returns from the test without throwing, so the catch below cannot swallow it.
        FAIL() << "the second call was to fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number(), E_ACCESSDENIED);
        EXPECT_EQ(failure.description(), L"Holder.Item failed");
    }
    EXPECT_FALSE(plan.Hit(L"Holder.Item"));
    EXPECT_TRUE(plan.Hit(L"Item.Info"));
    EXPECT_FALSE(plan.Hit(L"Item.Info"));
    // The call that threw is counted as well, hence 3 for Holder.Item.
    EXPECT_THAT(plan.calls(), ElementsAre(Pair(L"Holder.Item", 3u), Pair(L"Item.Info", 2u)));
    EXPECT_EQ(plan.Calls(L"Holder.Item"), 3u);
    EXPECT_EQ(plan.Calls(L"Holder.Remove"), 0u);
}

TEST(FaultPlan, RecordsCallsOfSeveralPlansInOneOrderOnlyWhileAsked) {
    FaultPlan first, second;
    // Made before Record(true), this call must not show up in the list, which leaves two entries
    // for this plan.
    first.Hit(L"Before.Recording");
    first.Record(true);
    second.Record(true);
    first.Hit(L"A.One", L"scope-1");
    second.Hit(L"B.Two");
    first.Hit(L"A.Three");
    ASSERT_EQ(first.recordedCalls().size(), 2u);
    ASSERT_EQ(second.recordedCalls().size(), 1u);
    EXPECT_EQ(first.recordedCalls()[0].member, L"A.One");
    EXPECT_EQ(first.recordedCalls()[0].scope, L"scope-1");
    // Sequence numbers run across plans, so sorting by them merges the calls of several plans into
    // the order they were made.
    EXPECT_LT(first.recordedCalls()[0].sequence, second.recordedCalls()[0].sequence);
    EXPECT_LT(second.recordedCalls()[0].sequence, first.recordedCalls()[1].sequence);
}

TEST(FaultPlan, MemberNamesJoinOnTheStackAndLongOnesStillWork) {
    // The view points into a temporary that lives only until the comparison ends, so it must not
    // be kept in a variable.
    EXPECT_EQ(std::wstring_view(platform::MemberName(L"TestError.RelatedObjects", L"Add")), L"TestError.RelatedObjects.Add");
    const std::wstring longOwner(200, L'x');
    EXPECT_EQ(std::wstring_view(platform::MemberName(longOwner, L"Add")), longOwner + L".Add");
}

TEST(LiveStandIns, EachObjectCountsUnderItsClassUntilItGoes) {
    // The exact counts below hold only if nothing is still alive from earlier tests.
    ASSERT_TRUE(NoLiveStandIns());
    {
        ComPtr<platform::HostCollectionStandIn> first = MakeObject<platform::HostCollectionStandIn>();
        ComPtr<platform::HostCollectionStandIn> second = MakeObject<platform::HostCollectionStandIn>();
        std::shared_ptr<platform::RepositoryStandIn> repository = platform::RepositoryStandIn::Make();
        ComPtr<IUnknown> enumerator;
        ASSERT_EQ(first->get__NewEnum(enumerator.GetAddressOf()), S_OK);
        EXPECT_THAT(platform::LiveStandIns(),
                    ElementsAre(LiveClassCount{L"plov::platform::HostCollectionStandIn", 2},
                                LiveClassCount{L"plov::platform::RepositoryStandIn", 1},
                                LiveClassCount{L"plov::platform::VariantEnumerator", 1}));
        // Two collections, one repository and one enumerator make 4.
        EXPECT_EQ(platform::LiveStandInTotal(), 4u);
        EXPECT_FALSE(NoLiveStandIns());
        first.Reset();  // the enumerator keeps nothing of its collection alive
        EXPECT_THAT(platform::LiveStandIns(),
                    ElementsAre(LiveClassCount{L"plov::platform::HostCollectionStandIn", 1},
                                LiveClassCount{L"plov::platform::RepositoryStandIn", 1},
                                LiveClassCount{L"plov::platform::VariantEnumerator", 1}));
    }
    // Leaving the block released the remaining three objects; a class with none alive drops out of
    // the list instead of staying with a count of 0.
    EXPECT_THAT(platform::LiveStandIns(), IsEmpty());
    EXPECT_EQ(platform::DescribeLiveStandIns(), L"");
}

}  // namespace
}  // namespace plov::testing
