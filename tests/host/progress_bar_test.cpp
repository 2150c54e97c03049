// The progress bar: what a line shows, and that it is redrawn at most every
// kRedrawIntervalMs however fast the steps come, with the last step always shown.
#include "progress_bar.h"

#include <gmock/gmock.h>

#include <vector>

namespace vetro::testing {
namespace {

using host::ProgressBar;

class ProgressBarTest : public ::testing::Test {
protected:
    ProgressBar bar{[this](std::wstring_view text) { written.emplace_back(text); }, [this] { return now; }};
    uint64_t now = 1000;
    std::vector<std::wstring> written;
};

TEST(ProgressBarRender, ShowsTheShareDoneAndTheSteps) {
    struct Case {
        long step;
        long total;
        std::wstring line;
    };
    const std::wstring empty(ProgressBar::kBarWidth, L'-');
    const std::wstring full(ProgressBar::kBarWidth, L'#');
    const std::wstring half = std::wstring(ProgressBar::kBarWidth / 2, L'#') + std::wstring(ProgressBar::kBarWidth / 2, L'-');
    for (const Case& c : {Case{0, 4, L"[" + empty + L"]   0%  0/4"}, Case{2, 4, L"[" + half + L"]  50%  2/4"},
                          Case{4, 4, L"[" + full + L"] 100%  4/4"}, Case{9, 4, L"[" + full + L"] 100%  4/4"},
                          Case{1, 0, L"[" + empty + L"]   0%  0/0"}}) {
        EXPECT_EQ(ProgressBar::Render(c.step, c.total), c.line) << c.step << "/" << c.total;
    }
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
}  // namespace vetro::testing
