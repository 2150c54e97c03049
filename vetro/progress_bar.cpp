/*
 * Keeps one terminal line up to date without flooding it. Start installs the function that makes
 * the line and resets the state, Step and Changed decide whether a redraw is due, and Draw writes
 * the new line over the old one after a carriage return. Clear blanks the line but leaves the bar
 * running, whereas Finish also stops it until the next Start.
 */
#include "progress_bar.h"

#include <algorithm>

namespace plov::vetro {

ProgressBar::ProgressBar(Sink sink, Clock clock, Columns columns)
    : m_sink(std::move(sink)), m_clock(std::move(clock)), m_columns(std::move(columns)) {}

std::wstring ProgressBar::RenderShare(uint64_t done, uint64_t all, bool complete, const std::wstring& count,
                                      const std::wstring& unit, size_t columns) {
    done = std::min(done, all);
    // Floored, and held below 100 until the end: a bar that shows 100 % has nothing left to do.
    uint64_t percent = complete ? 100 : all > 0 ? done * 100 / all : 0;
    // With 5 of 5 done but complete not yet set, the division gives 100 and this shows 99.
    if (!complete) percent = std::min<uint64_t>(percent, 99);
    std::wstring percentText = std::to_wstring(percent) + L"%";
    // Padded to four characters, so the text after it does not shift between 7% and 100%.
    percentText.insert(0, 4 - std::min<size_t>(4, percentText.size()), L' ');
    const std::wstring counted = percentText + L"  " + count + unit;

    // The last column is left free: writing into it makes some terminals wrap.
    const size_t room = columns == 0 ? SIZE_MAX : columns - 1;
    // The 3 is for two brackets and a blank. At 40 columns, " 50%  2/4 items" takes 15 of 39,
    // leaving a bar of 21 with 10 cells filled.
    const size_t barRoom = room > counted.size() + 3 ? room - counted.size() - 3 : 0;
    if (barRoom >= kNarrowestBar) {
        const size_t width = std::min(kBarWidth, barRoom);
        size_t filled = complete ? width : all > 0 ? static_cast<size_t>(done * width / all) : 0;
        if (!complete) filled = std::min(filled, width - 1);
        return L"[" + std::wstring(filled, L'#') + std::wstring(width - filled, L'-') + L"] " + counted;
    }
    for (const std::wstring& shorter : {counted, percentText + L"  " + count, percentText}) {
        if (shorter.size() <= room) return shorter;
    }
    return percentText.substr(0, room);
}

std::wstring ProgressBar::Render(long step, long totalSteps, size_t columns) {
    // The first and last steps are not items: of 6 steps 4 are, and step 3 shows 2/4.
    const long items = totalSteps > 2 ? totalSteps - 2 : 0;
    const long done = std::clamp(step - 1, 0L, items);
    // A test of no items is done at its last step.
    const bool complete = items > 0 ? done == items : totalSteps > 0 && step >= totalSteps;
    return RenderShare(static_cast<uint64_t>(done), static_cast<uint64_t>(items), complete,
                       std::to_wstring(done) + L"/" + std::to_wstring(items), items == 1 ? L" item" : L" items", columns);
}

void ProgressBar::Start(long totalSteps) {
    Start([this](size_t columns) { return Render(m_step, m_total, columns); });
    // Must follow the other Start, which sets m_total to 0.
    m_total = totalSteps;
}

void ProgressBar::Start(LineMaker line) {
    Finish();
    m_line = std::move(line);
    m_total = 0;
    m_step = 0;
    m_active = true;
    m_everDrawn = false;
}

void ProgressBar::Step(long step) {
    if (!m_active) return;
    // Stored before Changed, because a draw there renders from m_step.
    m_step = step;
    Changed(step >= m_total);
}

void ProgressBar::Changed(bool last) {
    if (!m_active) return;
    if (last || !m_everDrawn || m_clock() - m_lastDraw >= kRedrawIntervalMs) Draw();
}

size_t ProgressBar::Room() const {
    const size_t columns = m_columns ? m_columns() : 0;
    return columns == 0 ? SIZE_MAX : columns - 1;
}

void ProgressBar::Draw() {
    const size_t columns = m_columns ? m_columns() : 0;
    std::wstring line = m_line(columns);
    // Blanks cover whatever is left of a longer line drawn before, within the line; a bar
    // taken off has left nothing.
    const size_t before = m_shown ? m_shownLength : 0;
    size_t cover = before > line.size() ? before - line.size() : 0;
    // After the terminal narrows, the old line may exceed it: with room for 39, a line of 30 and
    // 45 before, 9 blanks are written instead of 15.
    cover = std::min(cover, Room() - std::min(Room(), line.size()));
    m_sink(L"\r" + line + std::wstring(cover, L' '));
    m_shownLength = line.size();
    m_shown = true;
    m_everDrawn = true;
    m_lastDraw = m_clock();
}

void ProgressBar::Clear() {
    if (!m_shown) return;
    // Limited to the present width, since blanks beyond it would wrap onto the next line.
    m_sink(L"\r" + std::wstring(std::min(m_shownLength, Room()), L' ') + L"\r");
    m_shown = false;
    m_shownLength = 0;
}

void ProgressBar::Finish() {
    Clear();
    m_active = false;
}

}  // namespace plov::vetro
