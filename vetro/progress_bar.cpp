/*
 * Draws a scan's progress on one terminal line by writing a carriage return and the line anew
 * through the sink. Start arms the bar; Step draws at once after a Start or Clear and at the last
 * step, otherwise no sooner than the redraw interval. Steps before Start or after Finish are
 * ignored. Render alone makes the text and holds no state.
 */
#include "progress_bar.h"

#include <algorithm>

namespace plov::vetro {

ProgressBar::ProgressBar(Sink sink, Clock clock, Columns columns)
    : m_sink(std::move(sink)), m_clock(std::move(clock)), m_columns(std::move(columns)) {}

std::wstring ProgressBar::Render(long step, long totalSteps, size_t columns) {
    // The start and end steps are not items: with 12 steps there are 10, step 1 shows 0, step 6
    // shows 5 (50%) and step 12 is clamped to 10.
    const long items = totalSteps > 2 ? totalSteps - 2 : 0;
    const long done = std::clamp(step - 1, 0L, items);
    long percent = 0;
    if (items > 0) {
        // Widened first, since done * 100 could overflow a 32-bit long.
        percent = static_cast<long>(static_cast<long long>(done) * 100 / items);
    } else if (totalSteps > 0 && step >= totalSteps) {
        percent = 100;
    }
    std::wstring percentText = std::to_wstring(percent) + L"%";
    percentText.insert(0, 4 - std::min<size_t>(4, percentText.size()), L' ');
    const std::wstring count = std::to_wstring(done) + L"/" + std::to_wstring(items);
    const std::wstring counted = percentText + L"  " + count + (items == 1 ? L" item" : L" items");

    // The last column is left free: writing into it makes some terminals wrap.
    const size_t room = columns == 0 ? SIZE_MAX : columns - 1;
    // The 3 are the brackets and the space after them. At 80 columns room is 79 and a 16-character
    // count leaves 60, so the bar gets its full 40.
    const size_t barRoom = room > counted.size() + 3 ? room - counted.size() - 3 : 0;
    if (barRoom >= kNarrowestBar) {
        const size_t width = std::min(kBarWidth, barRoom);
        const size_t filled = items > 0 ? static_cast<size_t>(static_cast<long long>(done) * width / items)
                                        : (percent == 100 ? width : 0);
        return L"[" + std::wstring(filled, L'#') + std::wstring(width - filled, L'-') + L"] " + counted;
    }
    for (const std::wstring& shorter : {counted, percentText + L"  " + count, percentText}) {
        if (shorter.size() <= room) return shorter;
    }
    return percentText.substr(0, room);
}

void ProgressBar::Start(long totalSteps) {
    Finish();
    m_total = totalSteps;
    m_step = 0;
    m_active = true;
    m_everDrawn = false;
}

void ProgressBar::Step(long step) {
    if (!m_active) return;
    m_step = step;
    uint64_t now = m_clock();
    if (step >= m_total || !m_everDrawn || now - m_lastDraw >= kRedrawIntervalMs) Draw(step);
}

size_t ProgressBar::Room() const {
    const size_t columns = m_columns ? m_columns() : 0;
    return columns == 0 ? SIZE_MAX : columns - 1;
}

void ProgressBar::Draw(long step) {
    const size_t columns = m_columns ? m_columns() : 0;
    std::wstring line = Render(step, m_total, columns);
    // Blanks cover whatever is left of a longer line drawn before, within the line.
    size_t cover = m_shownLength > line.size() ? m_shownLength - line.size() : 0;
    cover = std::min(cover, Room() - std::min(Room(), line.size()));
    m_sink(L"\r" + line + std::wstring(cover, L' '));
    // Counted without the blanks, which have already hidden the older line; the next Draw or Clear
    // needs to cover only this much.
    m_shownLength = line.size();
    m_shown = true;
    m_everDrawn = true;
    m_lastDraw = m_clock();
}

void ProgressBar::Clear() {
    if (!m_shown) return;
    m_sink(L"\r" + std::wstring(std::min(m_shownLength, Room()), L' ') + L"\r");
    m_shown = false;
    m_shownLength = 0;
    // Drawn again at the next step, whenever it comes.
    m_everDrawn = false;
}

void ProgressBar::Finish() {
    Clear();
    m_active = false;
}

}  // namespace plov::vetro
