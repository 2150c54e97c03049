// Decimal digits of a number appended to a text, without the C library's formatting: the
// scan writes a step number for every item it walks.
#pragma once

#include <string>

namespace plov {

// The digits of value written backwards from end; gives where they begin. end must have
// room for 11 units before it.
inline wchar_t* WriteDecimalBefore(wchar_t* end, long value) noexcept {
    wchar_t* first = end;
    // Counting in the negative range covers LONG_MIN, which has no positive counterpart.
    long rest = value < 0 ? value : -value;
    do {
        *--first = static_cast<wchar_t>(L'0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--first = L'-';
    return first;
}

inline void AppendDecimal(std::wstring& text, long value) {
    wchar_t digits[12];
    text.append(WriteDecimalBefore(digits + 12, value), digits + 12);
}

}  // namespace plov
