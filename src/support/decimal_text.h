// Decimal digits of a number appended to a text, without the C library's formatting: the
// scan writes a step number for every item it walks, and a report or a fix's journal
// lines a few numbers for every record.
#pragma once

#include <string>

namespace plov {

// The digits of value written backwards from end; gives where they begin. end must have
// room for 20 units before it (11 for a long).
template <class Unit, class Number>
Unit* WriteDecimalBefore(Unit* end, Number value) noexcept {
    Unit* first = end;
    // Counting in the negative range covers the lowest value, which has no positive counterpart.
    Number rest = value < 0 ? value : -value;
    do {
        *--first = static_cast<Unit>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--first = static_cast<Unit>('-');
    return first;
}

template <class Unit>
void AppendDecimal(std::basic_string<Unit>& text, long long value) {
    Unit digits[20];
    text.append(WriteDecimalBefore(digits + 20, value), digits + 20);
}

inline std::wstring DecimalText(long long value) {
    std::wstring text;
    AppendDecimal(text, value);
    return text;
}

}  // namespace plov
