// UTF-8, the encoding of the text files the stand-ins and the tests write and read.
#pragma once

#include <string>
#include <string_view>

namespace vetro::platform {

std::string ToUtf8(std::wstring_view text);
// Bytes that are not UTF-8 become U+FFFD.
std::wstring FromUtf8(std::string_view bytes);

}  // namespace vetro::platform
