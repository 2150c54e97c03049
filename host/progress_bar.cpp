/*
 * Draws a one-line bar by returning to the start of the line and writing over what is there. Step
 * decides whether a draw is due, Draw remembers the length it wrote, and Clear blanks that length,
 * so other text belongs after a Clear.
 */
#include "progress_bar.h"

#include <algorithm>

namespace vetro::host {

ProgressBar::ProgressBar(Sink sink, Clock clock) : m_sink(std::move(sink)), m_clock(std::move(clock)) {}

std::wstring ProgressBar::Render(long step, long total) {
    // Holding the step within 0 to total keeps filled at or below kBarWidth, so the subtraction
    // below cannot wrap. Step 1 of 3 gives 40 / 3 = 13 marks and 33%.
    long shownStep = std::clamp(step, 0L, std::max(total, 0L));
    size_t filled = total > 0 ? static_cast<size_t>(static_cast<long long>(shownStep) * kBarWidth / total) : 0;
    long percent = total > 0 ? static_cast<long>(static_cast<long long>(shownStep) * 100 / total) : 0;
    std::wstring percentText = std::to_wstring(percent);
    return L"[" + std::wstring(filled, L'#') + std::wstring(kBarWidth - filled, L'-') + L"] " +
           std::wstring(3 - std::min<size_t>(3, percentText.size()), L' ') + percentText + L"%  " +
           std::to_wstring(shownStep) + L"/" + std::to_wstring(total);
}

void ProgressBar::Start(long total) {
    Finish();
    m_total = total;
    m_step = 0;
    m_active = true;
    m_everDrawn = false;
}

void ProgressBar::Step(long step) {
    if (!m_active) return;
    m_step = step;
    uint64_t now = m_clock();
    // The last step and the first one after Start or Clear are drawn at once; others wait out the
    // interval. Steps at 0, 50 and 210 ms give two draws, at 0 and 210.
    if (step >= m_total || !m_everDrawn || now - m_lastDraw >= kRedrawIntervalMs) Draw(step);
}

void ProgressBar::Draw(long step) {
    std::wstring line = Render(step, m_total);
    // Blanks cover whatever is left of a longer line drawn before.
    size_t cover = m_shownLength > line.size() ? m_shownLength - line.size() : 0;
    m_sink(L"\r" + line + std::wstring(cover, L' '));
    m_shownLength = line.size();
    m_shown = true;
    m_everDrawn = true;
    m_lastDraw = m_clock();
}

void ProgressBar::Clear() {
    if (!m_shown) return;
    m_sink(L"\r" + std::wstring(m_shownLength, L' ') + L"\r");
    m_shown = false;
    m_shownLength = 0;
    // Drawn again at the next step, whenever it comes.
    m_everDrawn = false;
}

void ProgressBar::Finish() {
    Clear();
    m_active = false;
}

}  // namespace vetro::host
