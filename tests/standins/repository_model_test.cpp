#include "holder_items.h"
#include "repository.h"

#include <gmock/gmock.h>

#include <random>
#include <vector>

using plov::platform::HolderItem;
using plov::platform::HolderItems;

namespace {

std::vector<std::wstring> IdsOf(const HolderItems& items) {
    std::vector<std::wstring> ids;
    for (const HolderItem& item : items) ids.push_back(item.objectId);
    return ids;
}

HolderItem ItemNumbered(size_t n) { return {L"OBJ-" + std::to_wstring(n), L"Item " + std::to_wstring(n), 12}; }

}  // namespace

// Removals, lookups and appends in any mix agree with a plain vector at every step,
// through the tree, its growth after removals and the rebuild once half the slots are empty.
TEST(HolderItems, BehaveAsAVectorThroughRemovalsAndAppends) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        HolderItems items;
        std::vector<std::wstring> model;
        size_t next = 1;
        for (size_t n = 0; n < 37; ++n, ++next) {
            items.push_back(ItemNumbered(next));
            model.push_back(ItemNumbered(next).objectId);
        }
        for (int step = 0; step < 400; ++step) {
            if (!model.empty() && random() % 3 != 0) {
                size_t index = random() % model.size();
                items.EraseAt(index);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
            } else {
                items.push_back(ItemNumbered(next));
                model.push_back(ItemNumbered(next++).objectId);
            }
            ASSERT_EQ(items.size(), model.size()) << "seed " << seed << " step " << step;
            for (size_t index = 0; index < model.size(); ++index)
                ASSERT_EQ(items[index].objectId, model[index]) << "seed " << seed << " step " << step;
            // Lookups out of order, and an index looked up again, right after the walk.
            for (size_t index = model.size(); index-- > 0;)
                ASSERT_EQ(items[index].objectId, model[index]) << "seed " << seed << " step " << step;
            for (int probe = 0; probe < 8 && !model.empty(); ++probe) {
                const size_t index = random() % model.size();
                ASSERT_EQ(items[index].objectId, model[index]) << "seed " << seed << " step " << step;
                ASSERT_EQ(items[index].objectId, model[index]) << "seed " << seed << " step " << step;
                if (index + 1 < model.size()) {
                    ASSERT_EQ(items[index + 1].objectId, model[index + 1]) << "seed " << seed << " step " << step;
                }
            }
            ASSERT_EQ(IdsOf(items), model) << "seed " << seed << " step " << step;
        }
    }
}

// A walk in order across long runs of removed slots, and from the first item after a
// lookup elsewhere.
TEST(HolderItems, AWalkInOrderCrossesLongRunsOfRemovedSlots) {
    HolderItems items;
    std::vector<std::wstring> model;
    for (size_t n = 1; n <= 300; ++n) {
        items.push_back(ItemNumbered(n));
        model.push_back(ItemNumbered(n).objectId);
    }
    for (const auto& [first, count] : {std::pair<size_t, size_t>{0, 3}, {10, 70}, {40, 17}, {100, 16}, {150, 1}}) {
        for (size_t taken = 0; taken < count; ++taken) items.EraseAt(first);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(first),
                    model.begin() + static_cast<std::ptrdiff_t>(first + count));
    }
    ASSERT_EQ(items.size(), model.size());
    for (int sweep = 0; sweep < 2; ++sweep) {
        EXPECT_EQ(items[model.size() - 1].objectId, model.back());
        for (size_t index = 0; index < model.size(); ++index) ASSERT_EQ(items[index].objectId, model[index]) << index;
    }
}

TEST(HolderItems, RemovingEveryItemFromEitherEndLeavesNone) {
    for (bool fromTheEnd : {false, true}) {
        HolderItems items;
        for (size_t n = 1; n <= 100; ++n) items.push_back(ItemNumbered(n));
        while (!items.empty()) items.EraseAt(fromTheEnd ? items.size() - 1 : 0);
        EXPECT_EQ(items.begin(), items.end());
        items.push_back(ItemNumbered(7));
        EXPECT_THAT(IdsOf(items), testing::ElementsAre(L"OBJ-7"));
    }
}

TEST(HolderItems, AnIndexPastTheEndIsRefused) {
    HolderItems items;
    items.push_back(ItemNumbered(1));
    items.push_back(ItemNumbered(2));
    items.EraseAt(0);
    EXPECT_THROW(items[1], std::out_of_range);
    EXPECT_THROW(items.EraseAt(1), std::out_of_range);
    EXPECT_EQ(items[0].objectId, L"OBJ-2");
}

// The object index answers as a search through the objects would, while objects are
// added and removed, and gives the first of two objects with one ID.
TEST(RepositoryIndex, FindsWhatALinearSearchFinds) {
    using plov::platform::Repository;
    Repository repository;
    auto linear = [&](const std::wstring& id) -> const plov::platform::RepositoryObject* {
        for (const auto& object : repository.objects)
            if (object.id == id) return &object;
        return nullptr;
    };
    auto agrees = [&](size_t upTo) {
        for (size_t n = 0; n <= upTo; ++n) {
            const std::wstring id = L"OBJ-" + std::to_wstring(n);
            if (repository.FindObject(id) != linear(id)) return false;
        }
        return repository.FindObject(L"") == linear(L"") && repository.FindObject(L"missing") == nullptr;
    };
    EXPECT_EQ(repository.FindObject(L"OBJ-1"), nullptr);
    for (size_t n = 1; n <= 3000; ++n) repository.objects.push_back({L"OBJ-" + std::to_wstring(n), L"Object", 12});
    EXPECT_TRUE(agrees(3100));
    repository.objects.erase(repository.objects.begin() + 10, repository.objects.begin() + 1500);
    EXPECT_TRUE(agrees(3100));
    repository.objects.push_back({L"OBJ-5", L"Second of its ID", 12});
    repository.objects.push_back({L"", L"No ID", 12});
    EXPECT_TRUE(agrees(3100));
    EXPECT_EQ(repository.FindObject(L"OBJ-5")->name, L"Object");
    // Looked for right after the object listed before its second use, an ID that repeats
    // still gives its first object, and an ID that is not there none.
    ASSERT_NE(repository.FindObject(L"OBJ-3000"), nullptr);
    EXPECT_EQ(repository.FindObject(L"OBJ-5")->name, L"Object");
    ASSERT_NE(repository.FindObject(L"OBJ-3000"), nullptr);
    EXPECT_EQ(repository.FindObject(L"missing"), nullptr);
}
