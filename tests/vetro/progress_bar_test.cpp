// The progress bar: what a line shows, and that it is redrawn at most every
// kRedrawIntervalMs however fast the steps come and whatever is written between them, with
// the last step always shown.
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

// Other text written between the steps (a problem line after every item) takes the bar
// off its line; it comes back at the first step once the interval has passed, so that it
// is drawn no more often than without the text.
TEST_F(ProgressBarTest, ClearsItsLineForOtherTextAndDrawsAgainOnlyOnceTheIntervalHasPassed) {
    bar.Start(10);
    bar.Step(1);
    const size_t length = ProgressBar::Render(1, 10).size();
    bar.Clear();
    bar.Clear();  // nothing shown: nothing to clear
    bar.Step(2);  // the interval has not passed: not yet
    now += ProgressBar::kRedrawIntervalMs;
    bar.Step(3);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1], L"\r" + std::wstring(length, L' ') + L"\r");
    EXPECT_EQ(written[2], L"\r" + ProgressBar::Render(3, 10));
}

// A scan of 2000 problems in 2 seconds, each problem line clearing the bar: at most
// five drawings a second, however the text and the steps come, and the last step shown.
TEST_F(ProgressBarTest, DrawsAtMostFiveTimesASecondWhateverIsWrittenBetween) {
    constexpr long kItems = 2000;
    bar.Start(kItems + 2);
    size_t drawings = 0;
    for (long step = 1; step <= kItems + 2; ++step) {
        bar.Step(step);
        bar.Clear();  // a problem line
        now += 1;
    }
    for (const std::wstring& text : written)
        if (text.find(L"items") != std::wstring::npos) ++drawings;
    const uint64_t seconds = (kItems + 2) / 1000;
    EXPECT_LE(drawings, 1 + 5 * seconds + 1) << drawings;  // the first, five a second, the last
    EXPECT_GE(drawings, 5 * seconds);
    EXPECT_NE(std::find(written.begin(), written.end(), L"\r" + ProgressBar::Render(kItems + 2, kItems + 2)), written.end());
}

// A bar of another line (a run of many files) follows the same limit.
TEST_F(ProgressBarTest, ABarOfItsOwnLineIsDrawnAsOftenAsAStepBar) {
    int state = 0;
    bar.Start([&](size_t) { return L"state " + std::to_wstring(state); });
    for (state = 1; state <= 10; ++state) {
        bar.Changed();
        bar.Clear();
        now += ProgressBar::kRedrawIntervalMs / 2;
    }
    bar.Changed(true);
    std::vector<std::wstring> drawn;
    for (const std::wstring& text : written)
        if (text.find(L"state") != std::wstring::npos) drawn.push_back(text);
    EXPECT_EQ(drawn, (std::vector<std::wstring>{L"\rstate 1", L"\rstate 3", L"\rstate 5", L"\rstate 7", L"\rstate 9",
                                                L"\rstate 11"}));
}

// The share is floored and held short of 100 % until the end: "2/25 files: 100%" was a
// run whose two files read so far were done, with 23 to go.
TEST(ProgressBarRender, AShareIsAHundredPercentOnlyWhenComplete) {
    struct Case {
        uint64_t done, all;
        bool complete;
        std::wstring percent;
        size_t filled;
    };
    const std::wstring count = L"3/4";
    for (const Case& c : {Case{0, 0, false, L"  0%", 0}, Case{0, 0, true, L"100%", 40}, Case{1, 3, false, L" 33%", 13},
                          Case{999, 1000, false, L" 99%", 39}, Case{1000, 1000, false, L" 99%", 39},
                          Case{1000, 1000, true, L"100%", 40}, Case{5, 1000, true, L"100%", 40},
                          Case{2000, 1000, false, L" 99%", 39}}) {
        const std::wstring line = ProgressBar::RenderShare(c.done, c.all, c.complete, count, L" items");
        EXPECT_EQ(line, L"[" + std::wstring(c.filled, L'#') + std::wstring(40 - c.filled, L'-') + L"] " + c.percent + L"  " +
                            count + L" items")
            << c.done << "/" << c.all;
    }
    EXPECT_EQ(ProgressBar::Render(1000000, 1000002), L"[" + std::wstring(39, L'#') + L"-]  99%  999999/1000000 items");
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
