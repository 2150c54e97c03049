// The progress bar of a scan, or of a run of many files, on a terminal: one line, redrawn
// in place, at most five times a second however fast the steps come and whatever else is
// written between, never wider than the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plov::vetro {

class ProgressBar {
public:
    using Sink = std::function<void(std::wstring_view)>;
    using Clock = std::function<uint64_t()>;   // milliseconds
    using Columns = std::function<size_t()>;   // the terminal's width; 0 when not known
    // The line to show, made for the terminal's width when it is drawn.
    using LineMaker = std::function<std::wstring(size_t columns)>;

    static constexpr uint64_t kRedrawIntervalMs = 200;
    static constexpr size_t kBarWidth = 40;
    static constexpr size_t kNarrowestBar = 10;

    ProgressBar(Sink sink, Clock clock, Columns columns = nullptr);
    // A test's bar makes its line from its own state.
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // The test's total step count; starts a new bar.
    void Start(long totalSteps);
    // The current step. The last step is always drawn.
    void Step(long step);
    // Starts a bar that shows what `line` makes of its state; Changed tells it the state moved.
    void Start(LineMaker line);
    void Changed(bool last = false);
    // Takes the bar off its line so that other text can be written; the next step draws it
    // again once the interval since the last drawing has passed.
    void Clear();
    // Takes the bar off for good, until the next Start.
    void Finish();

    // The line for a step, e.g. "[####----]  50%  2/4 items", in fewer than columns
    // characters (0: no limit) so that the terminal never wraps it. The test's first step
    // is its start and its last its end, one step per item between: the bar counts items.
    static std::wstring Render(long step, long totalSteps, size_t columns = 0);
    // "[####----]  50%  COUNT UNIT": the share done of all, 100 % only when complete (a
    // share short of it never rounds up to it), fitted as Render fits its line: where the
    // room is short the bar goes first, then UNIT, then COUNT.
    static std::wstring RenderShare(uint64_t done, uint64_t all, bool complete, const std::wstring& count,
                                    const std::wstring& unit, size_t columns = 0);

private:
    void Draw();
    size_t Room() const;

    Sink m_sink;
    Clock m_clock;
    Columns m_columns;
    LineMaker m_line;
    long m_total = 0;
    long m_step = 0;
    bool m_active = false;
    bool m_shown = false;
    bool m_everDrawn = false;
    uint64_t m_lastDraw = 0;
    size_t m_shownLength = 0;
};

}  // namespace plov::vetro
