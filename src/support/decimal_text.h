// Decimal digits of a number appended to a text, without the C library's formatting: the
// scan writes a step number for every item it walks.
#pragma once

#include <string>

namespace plov {

inline void AppendDecimal(std::wstring& text, long value) {
    wchar_t digits[12];
    wchar_t* first = digits + 12;
    // Counting in the negative range covers LONG_MIN, which has no positive counterpart.
    long rest = value < 0 ? value : -value;
    do {
        *--first = static_cast<wchar_t>(L'0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--first = L'-';
    text.append(first, digits + 12);
}

}  // namespace plov
