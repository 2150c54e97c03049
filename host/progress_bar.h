// The progress bar of a scan on a terminal: one line, redrawn in place, at most a few
// times a second however fast the steps come.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vetro::host {

class ProgressBar {
public:
    using Sink = std::function<void(std::wstring_view)>;
    using Clock = std::function<uint64_t()>;  // milliseconds

    static constexpr uint64_t kRedrawIntervalMs = 200;
    static constexpr size_t kBarWidth = 40;

    ProgressBar(Sink sink, Clock clock);

    // The total number of steps; starts a new bar.
    void Start(long total);
    // The current step. The last step is always drawn.
    void Step(long step);
    // Takes the bar off its line so that other text can be written; the next step draws it again.
    void Clear();
    // Takes the bar off for good, until the next Start.
    void Finish();

    // The line for a step, e.g. "[####----]  50%  2/4".
    static std::wstring Render(long step, long total);

private:
    void Draw(long step);

    Sink m_sink;
    Clock m_clock;
    long m_total = 0;
    long m_step = 0;
    bool m_active = false;
    bool m_shown = false;
    bool m_everDrawn = false;
    uint64_t m_lastDraw = 0;
    size_t m_shownLength = 0;
};

}  // namespace vetro::host
