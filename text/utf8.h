// UTF-8, the encoding of the text files the stand-ins, vetro and the tests write and read,
// and the UTF-16 of wide strings (standard library only). An unpaired surrogate or a
// malformed UTF-8 sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plov::text {

constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool IsSurrogate(char32_t code) noexcept { return code >= 0xD800 && code <= 0xDFFF; }

// The code point at text[at] and the number of UTF-16 units it takes: 2 for a surrogate
// pair, else 1; an unpaired surrogate is given as it is.
inline size_t DecodeUtf16(std::wstring_view text, size_t at, char32_t& code) noexcept {
    code = static_cast<char16_t>(text[at]);
    if (code < 0xD800 || code > 0xDBFF || at + 1 >= text.size()) return 1;
    const char32_t low = static_cast<char16_t>(text[at + 1]);
    if (low < 0xDC00 || low > 0xDFFF) return 1;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    return 2;
}

// The UTF-16 units of a code point, one or a surrogate pair; gives their number.
inline size_t EncodeUtf16(char32_t code, char16_t (&units)[2]) noexcept {
    if (code < 0x10000) {
        units[0] = static_cast<char16_t>(code);
        return 1;
    }
    units[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    return 2;
}

constexpr bool IsUtf8Continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Decodes the UTF-8 sequence at text[at]; gives its length, or 0 when it is malformed
// (overlong forms, surrogates and values beyond U+10FFFF included).
inline size_t DecodeUtf8(std::string_view text, size_t at, char32_t& code) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!IsUtf8Continuation(byte)) return 0;
        code = (code << 6) | (byte & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || IsSurrogate(code)) return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t code);

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);

}  // namespace plov::text
