/*
 * Converts between UTF-16 and UTF-8 one code point at a time, with the header's decoders reading
 * each and an encoder appending it. Bad input raises no error: it becomes U+FFFD.
 */
#include "utf8.h"

namespace plov::text {

void AppendUtf8(std::string& out, char32_t code) {
    // The lead byte's high bits give the length and each later byte holds six bits: U+20AC becomes
    // E2 82 AC. Surrogates are not checked here; ToUtf8 replaces them before the call.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code;
        at += DecodeUtf16(text, at, code);
        AppendUtf8(out, IsSurrogate(code) ? kReplacementCharacter : code);
    }
    return out;
}

std::wstring FromUtf8(std::string_view bytes) {
    // ASCII, by far the most common, is widened byte by byte without decoding.
    size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    std::wstring out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(ascii));
    if (ascii == bytes.size()) return out;
    // Enough for the whole result: a sequence of up to three bytes gives one unit, and four bytes
    // give two.
    out.reserve(bytes.size());
    for (size_t at = ascii; at < bytes.size();) {
        char32_t code;
        size_t length = DecodeUtf8(bytes, at, code);
        if (length == 0) {
            // Only the one bad byte is passed, so a good sequence right after it is still read.
            code = kReplacementCharacter;
            length = 1;
        }
        at += length;
        char16_t units[2];
        out.append(units, units + EncodeUtf16(code, units));
    }
    return out;
}

}  // namespace plov::text
