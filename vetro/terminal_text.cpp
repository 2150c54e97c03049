#include "terminal_text.h"

#include "utf8.h"

namespace plov::vetro {

namespace {

struct Range {
    char32_t first, last;
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t code) noexcept {
    for (const Range& range : ranges) {
        if (code < range.first) return false;
        if (code <= range.last) return true;
    }
    return false;
}

unsigned ColumnsOfCode(char32_t code) noexcept {
    // The blocks of combining marks that follow the letter they mark.
    static constexpr Range kCombining[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
    };
    // The East Asian wide and full-width blocks, and the emoji of the supplementary planes.
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    if (code < 0x0300) return 1;
    if (InRanges(kCombining, code)) return 0;
    return InRanges(kWide, code) ? 2 : 1;
}

// The length of the <U+XXXX> escape that starts at `at`, or 0.
size_t EscapeAt(std::wstring_view text, size_t at) noexcept {
    if (text.compare(at, 3, L"<U+") != 0) return 0;
    const size_t end = text.find(L'>', at);
    return end != std::wstring_view::npos && end - at <= 9 ? end - at + 1 : 0;
}

}  // namespace

size_t ColumnsOf(std::wstring_view text) noexcept {
    size_t columns = 0;
    for (size_t at = 0; at < text.size();) {
        char32_t code;
        at += text::DecodeUtf16(text, at, code);
        columns += ColumnsOfCode(code);
    }
    return columns;
}

std::vector<std::wstring> WrappedToColumns(std::wstring_view text, size_t columns) {
    std::vector<std::wstring> lines;
    if (columns == 0 || ColumnsOf(text) <= columns) {
        lines.emplace_back(text);
        return lines;
    }
    while (!text.empty()) {
        // How far the line can go: `end` units, and the last blank within them.
        size_t end = 0, used = 0, blank = std::wstring_view::npos;
        while (end < text.size()) {
            size_t units = EscapeAt(text, end);
            unsigned width = static_cast<unsigned>(units);
            if (units == 0 || units > columns) {
                char32_t code;
                units = text::DecodeUtf16(text, end, code);
                width = ColumnsOfCode(code);
            }
            if (used + width > columns && end > 0) break;
            if (text[end] == L' ') blank = end;
            end += units;
            used += width;
        }
        // A line that ends just before a blank is full; else it ends at its last blank.
        if (end < text.size() && text[end] != L' ' && blank != std::wstring_view::npos && blank > 0) end = blank;
        // Blanks at a break end no line and start none.
        std::wstring_view line = text.substr(0, end);
        while (!line.empty() && line.back() == L' ') line.remove_suffix(1);
        if (!line.empty() || lines.empty()) lines.emplace_back(line);
        text.remove_prefix(end);
        while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
    }
    return lines;
}

std::wstring CutToColumns(std::wstring_view text, size_t columns) {
    if (ColumnsOf(text) <= columns) return std::wstring(text);
    if (columns == 0) return std::wstring();
    std::wstring cut;
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        char32_t code;
        const size_t units = text::DecodeUtf16(text, at, code);
        const unsigned width = ColumnsOfCode(code);
        if (used + width > columns - 1) break;
        cut.append(text.substr(at, units));
        used += width;
        at += units;
    }
    return cut + L"\u2026";
}

}  // namespace plov::vetro
