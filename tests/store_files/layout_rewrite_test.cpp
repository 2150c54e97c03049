// The layout-keeping rewrite over the layouts a repository file's items may have: every
// removal and insertion keeps every other byte, a removal then its insertion gives back
// the same bytes, and the layout it returns is the one the reader finds in what it wrote.
#include "repository_edit.h"
#include "repository_file.h"

#include <gmock/gmock.h>

namespace plov::store {
namespace {

struct Spaced {
    const char* name;
    std::string before, between, after;
};

const Spaced kLayouts[] = {
    {"indented", "\n      ", ",\n      ", "\n    "},
    {"one line", "", ", ", ""},
    {"crlf", "\r\n      ", ",\r\n      ", "\r\n    "},
    {"compact", "", ",", ""},
    {"spaced", " ", " ,  ", "  "},
};

HolderItem Item(int n) { return {L"A" + std::to_wstring(n), L"Attribute " + std::to_wstring(n), 12}; }

// A repository whose items are the numbers given, laid out as asked, with spaces after
// the list's ']' so that a ']' recorded a byte late shows.
std::string TextOf(const Spaced& layout, const std::vector<int>& numbers) {
    std::string items;
    for (size_t k = 0; k < numbers.size(); ++k)
        items += (k == 0 ? layout.before : layout.between) + ItemRecordText(Item(numbers[k]));
    if (!numbers.empty()) items += layout.after;
    return "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"p\"}, \"schema\": {\"id\": \"S\", \"name\": \"s\"}, "
           "\"objects\": [], \"systemDimension\": {\"id\": \"D\", \"name\": \"d\", \"items\": [" +
           items + "]  \n}}\n";
}

RepositoryLayout LayoutOf(const std::string& text) {
    RepositoryLayout layout;
    ParseRepository(text, L"t.json", &layout);
    return layout;
}

// Applies the changes, and checks the layout returned against the one read from the result.
std::string Apply(const std::string& text, RepositoryLayout& layout, const std::vector<ItemChange>& changes) {
    TextSource source(text);
    TextSink sink;
    ContentId read;
    layout = WriteChangedItems(source, layout, changes, sink, read);
    EXPECT_EQ(read, IdentifyContent(text));
    const RepositoryLayout reread = LayoutOf(sink.text);
    EXPECT_EQ(layout.itemsOpen, reread.itemsOpen);
    EXPECT_EQ(layout.itemsClose, reread.itemsClose);
    EXPECT_EQ(sink.text[layout.itemsClose], ']');
    EXPECT_EQ(layout.items.size(), reread.items.size());
    for (size_t i = 0; i < layout.items.size() && i < reread.items.size(); ++i) {
        EXPECT_EQ(layout.items[i].begin, reread.items[i].begin) << i;
        EXPECT_EQ(layout.items[i].end, reread.items[i].end) << i;
    }
    return sink.text;
}

ItemChange Remove(size_t position, int n) { return {ItemChange::Kind::Remove, position, Item(n)}; }
ItemChange Insert(size_t position, int n) { return {ItemChange::Kind::Insert, position, Item(n)}; }

TEST(LayoutRewrite, TheReaderRecordsTheListsBracketsAndSpacingExactly) {
    for (const Spaced& spaced : kLayouts) {
        SCOPED_TRACE(spaced.name);
        for (const std::vector<int>& numbers : {std::vector<int>{}, {1}, {1, 2, 3}}) {
            const std::string text = TextOf(spaced, numbers);
            const RepositoryLayout layout = LayoutOf(text);
            EXPECT_EQ(text[layout.itemsOpen - 1], '[');
            EXPECT_EQ(text[layout.itemsClose], ']');
            ASSERT_EQ(layout.items.size(), numbers.size());
            ASSERT_EQ(layout.spacing.has_value(), !numbers.empty());
            if (numbers.empty()) continue;
            EXPECT_EQ(layout.spacing->before, spaced.before);
            EXPECT_EQ(layout.spacing->after, spaced.after);
            if (numbers.size() > 1) {
                EXPECT_EQ(layout.spacing->between, spaced.between);
            }
        }
    }
}

TEST(LayoutRewrite, EachRemovalKeepsEveryOtherByteAndItsInsertionGivesTheBytesBack) {
    const std::vector<int> all = {1, 2, 3, 4};
    for (const Spaced& spaced : kLayouts) {
        const std::string original = TextOf(spaced, all);
        for (size_t position = 1; position <= all.size(); ++position) {
            SCOPED_TRACE(std::string(spaced.name) + ", position " + std::to_string(position));
            std::vector<int> left = all;
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(position - 1));
            RepositoryLayout layout = LayoutOf(original);
            const std::string removed = Apply(original, layout, {Remove(position, all[position - 1])});
            EXPECT_EQ(removed, TextOf(spaced, left));
            EXPECT_EQ(Apply(removed, layout, {Insert(position, all[position - 1])}), original);
        }
    }
}

// Separators that differ from item to item (two items on one line beside items on lines
// of their own): a removal takes the removed item and one separator next to it, and every
// separator between two kept items stays byte for byte.
TEST(LayoutRewrite, ARemovalKeepsTheSeparatorsBetweenKeptItemsWhereTheyDiffer) {
    auto text = [](const std::vector<std::pair<int, std::string>>& items) {
        std::string list = "\n      ";
        for (size_t k = 0; k < items.size(); ++k) list += (k == 0 ? "" : items[k].second) + ItemRecordText(Item(items[k].first));
        list += "\n    ";
        return "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"p\"}, \"schema\": {\"id\": \"S\", \"name\": \"s\"}, "
               "\"objects\": [], \"systemDimension\": {\"id\": \"D\", \"name\": \"d\", \"items\": [" +
               list + "]  \n}}\n";
    };
    // 1, 2 on one line; 3 on a line of its own; 4 after 3 with a tab and no space.
    const std::vector<std::pair<int, std::string>> all = {{1, ""}, {2, ", "}, {3, ",\n      "}, {4, ",\t"}};
    const std::string original = text(all);
    for (size_t position = 1; position <= all.size(); ++position) {
        SCOPED_TRACE("position " + std::to_string(position));
        RepositoryLayout layout = LayoutOf(original);
        const std::string removed = Apply(original, layout, {Remove(position, all[position - 1].first)});
        // The separator before the removed item goes with it, or, for the first, the one after it.
        std::vector<std::pair<int, std::string>> before = all, after = all;
        before.erase(before.begin() + static_cast<std::ptrdiff_t>(position - 1));
        after.erase(after.begin() + static_cast<std::ptrdiff_t>(position - 1));
        if (position < all.size()) after[position - 1].second = all[position - 1].second;
        if (position == 1) {
            before[0].second.clear();
            after[0].second.clear();
        }
        EXPECT_TRUE(removed == text(before) || removed == text(after)) << removed;
    }
}

TEST(LayoutRewrite, AllItemsRemovedLeaveAnEmptyListAndComeBackAsTheyWere) {
    for (const Spaced& spaced : kLayouts) {
        SCOPED_TRACE(spaced.name);
        const std::string original = TextOf(spaced, {1, 2, 3});
        RepositoryLayout layout = LayoutOf(original);
        // Removals by position as a fix saves them, each of what is left then.
        const std::string empty = Apply(original, layout, {Remove(2, 2), Remove(1, 1), Remove(1, 3)});
        EXPECT_EQ(empty, TextOf(spaced, {}));
        EXPECT_EQ(Apply(empty, layout, {Insert(1, 1), Insert(2, 2), Insert(3, 3)}), original);
        // Read again from the file, an empty list is written in vetro's own layout.
        RepositoryLayout reread = LayoutOf(empty);
        EXPECT_EQ(Apply(empty, reread, {Insert(1, 1)}), TextOf(kLayouts[0], {1}));
    }
}

TEST(LayoutRewrite, InsertionsAtTheEndAndInTheMiddleTakeTheFilesSeparator) {
    for (const Spaced& spaced : kLayouts) {
        SCOPED_TRACE(spaced.name);
        RepositoryLayout layout = LayoutOf(TextOf(spaced, {1, 2}));
        EXPECT_EQ(Apply(TextOf(spaced, {1, 2}), layout, {Insert(3, 3)}), TextOf(spaced, {1, 2, 3}));
        layout = LayoutOf(TextOf(spaced, {1, 4}));
        // The last insertion stands where it was put; the earlier one at the place its
        // position names among those left.
        EXPECT_EQ(Apply(TextOf(spaced, {1, 4}), layout, {Insert(2, 3), Insert(2, 2)}), TextOf(spaced, {1, 2, 3, 4}));
    }
}

TEST(LayoutRewrite, APositionTheItemsDoNotHaveIsRefused) {
    const std::string text = TextOf(kLayouts[1], {1, 2});
    struct Case {
        const char* what;
        std::vector<ItemChange> changes;
    } cases[] = {
        {"removal past the end", {Remove(3, 3)}},
        {"removal at 0", {Remove(0, 1)}},
        {"second removal past what is left", {Remove(1, 1), Remove(2, 2)}},
        {"insertion past the end", {Insert(4, 4)}},
    };
    for (const Case& c : cases) {
        RepositoryLayout layout = LayoutOf(text);
        TextSource source(text);
        TextSink sink;
        ContentId read;
        try {
            WriteChangedItems(source, layout, c.changes, sink, read);
            ADD_FAILURE() << c.what << ": written";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number(), store::kErrChangeDoesNotFit) << c.what;
        }
    }
}

}  // namespace
}  // namespace plov::store
