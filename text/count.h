// A count in words, for the messages of the store and the console host.
#pragma once

#include <cstddef>
#include <string>

namespace plov::text {

// "1 change", "3 changes": a count and the word that goes with it.
inline std::wstring Count(size_t count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

}  // namespace plov::text
