// How much of a terminal's line a text takes, and a text broken into lines that fit a
// number of columns: what the report's table is laid out with on a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plov::vetro {

// The columns a terminal-safe text takes: one per character, two for the wide (East Asian
// wide and full-width) characters, none for a combining mark.
size_t ColumnsOf(std::wstring_view text) noexcept;

// The text in lines of at most `columns` columns each (0: one line, the whole text), broken
// at the last blank that fits, the blanks at the break dropped; a word longer than a line
// is broken where the line ends, never inside a surrogate pair or a <U+XXXX> escape that
// fits a line.
std::vector<std::wstring> WrappedToColumns(std::wstring_view text, size_t columns);

// The text cut to at most `columns` columns, ending in "…" when anything was cut.
std::wstring CutToColumns(std::wstring_view text, size_t columns);

}  // namespace plov::vetro
