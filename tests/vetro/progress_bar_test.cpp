// The progress bar: what a line shows, and that it is redrawn at most every
// kRedrawIntervalMs however fast the steps come, with the last step always shown.
#include "progress_bar.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

namespace plov::testing {
namespace {

using plov::vetro::ProgressBar;

class ProgressBarTest : public ::testing::Test {
protected:
    ProgressBar bar{[this](std::wstring_view text) { written.emplace_back(text); }, [this] { return now; }};
    uint64_t now = 1000;
    std::vector<std::wstring> written;
};

// The test's steps are its start, one per item, and its end: the bar counts the items.
TEST(ProgressBarRender, ShowsTheShareOfTheItemsDone) {
    struct Case {
        long step;
        long totalSteps;
        std::wstring line;
    };
    const std::wstring empty(ProgressBar::kBarWidth, L'-');
    const std::wstring full(ProgressBar::kBarWidth, L'#');
    const std::wstring half = std::wstring(ProgressBar::kBarWidth / 2, L'#') + std::wstring(ProgressBar::kBarWidth / 2, L'-');
    for (const Case& c : {Case{1, 6, L"[" + empty + L"]   0%  0/4 items"}, Case{3, 6, L"[" + half + L"]  50%  2/4 items"},
                          Case{6, 6, L"[" + full + L"] 100%  4/4 items"}, Case{9, 6, L"[" + full + L"] 100%  4/4 items"},
                          Case{0, 6, L"[" + empty + L"]   0%  0/4 items"}, Case{2, 3, L"[" + full + L"] 100%  1/1 item"},
                          Case{1, 2, L"[" + empty + L"]   0%  0/0 items"}, Case{2, 2, L"[" + full + L"] 100%  0/0 items"},
                          Case{1000001, 1000002, L"[" + full + L"] 100%  1000000/1000000 items"}}) {
        EXPECT_EQ(ProgressBar::Render(c.step, c.totalSteps), c.line) << c.step << "/" << c.totalSteps;
    }
}

// A line that fills the terminal's last column makes it wrap, and a redraw then adds a line.
TEST(ProgressBarRender, FitsTheTerminalLeavingItsLastColumnFree) {
    const long total = 1000002, step = 500001;
    const std::wstring counted = L" 50%  500000/1000000 items";
    EXPECT_EQ(ProgressBar::Render(step, total, 200), ProgressBar::Render(step, total));
    for (size_t columns : {80u, 45u, 40u, 30u, 27u, 20u, 10u, 4u, 1u}) {
        const std::wstring line = ProgressBar::Render(step, total, columns);
        EXPECT_LT(line.size(), columns) << columns;
        EXPECT_FALSE(line.empty() && columns > 4) << columns;
    }
    EXPECT_EQ(ProgressBar::Render(step, total, 45), L"[" + std::wstring(7, L'#') + std::wstring(8, L'-') + L"] " + counted);
    EXPECT_EQ(ProgressBar::Render(step, total, 30), counted);
    EXPECT_EQ(ProgressBar::Render(step, total, 22), L" 50%  500000/1000000");
    EXPECT_EQ(ProgressBar::Render(step, total, 10), L" 50%");
}

TEST(ProgressBarRender, RedrawsWithinTheWidthOfANarrowTerminal) {
    std::vector<std::wstring> written;
    uint64_t now = 0;
    size_t columns = 45;
    ProgressBar bar([&](std::wstring_view text) { written.emplace_back(text); }, [&] { return now; },
                    [&] { return columns; });
    bar.Start(1000002);
    bar.Step(1);
    columns = 30;  // the terminal made narrower
    now += ProgressBar::kRedrawIntervalMs;
    bar.Step(500001);
    bar.Clear();
    ASSERT_EQ(written.size(), 3u);
    for (const std::wstring& text : written) EXPECT_LT(text.size() - std::count(text.begin(), text.end(), L'\r'), 45u);
    EXPECT_LT(written[1].size() - 1, 30u);
    EXPECT_LT(written[2].size() - 2, 30u);
}

TEST_F(ProgressBarTest, RedrawsAtMostEveryIntervalAndAlwaysAtTheLastStep) {
    bar.Start(100);
    bar.Step(1);  // the first step is drawn at once
    now += ProgressBar::kRedrawIntervalMs - 1;
    bar.Step(2);
    bar.Step(3);
    now += 1;
    bar.Step(4);
    bar.Step(100);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], L"\r" + ProgressBar::Render(1, 100));
    EXPECT_EQ(written[1], L"\r" + ProgressBar::Render(4, 100));
    EXPECT_EQ(written[2], L"\r" + ProgressBar::Render(100, 100));
}

TEST_F(ProgressBarTest, ClearsItsLineForOtherTextAndDrawsAgainAtTheNextStep) {
    bar.Start(10);
    bar.Step(1);
    const size_t length = ProgressBar::Render(1, 10).size();
    bar.Clear();
    bar.Clear();  // nothing shown: nothing to clear
    bar.Step(2);  // at once, though the interval has not passed
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1], L"\r" + std::wstring(length, L' ') + L"\r");
    EXPECT_EQ(written[2], L"\r" + ProgressBar::Render(2, 10));
}

TEST_F(ProgressBarTest, DrawsNothingBeforeStartOrAfterFinish) {
    bar.Step(1);
    bar.Start(3);
    bar.Step(3);
    bar.Finish();
    bar.Step(3);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], L"\r" + ProgressBar::Render(3, 3));
    EXPECT_EQ(written[1].front(), L'\r');
    EXPECT_EQ(written[1].find_first_not_of(L"\r "), std::wstring::npos);
}

}  // namespace
}  // namespace plov::testing
