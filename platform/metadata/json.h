// A small JSON reader and writer (standard library only) for the repository file, the
// console host's reports and its journal. Text is UTF-8 throughout; the reader checks
// it and reports every error with the line and column where it was found.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vetro::json {

// A place in a text: 1-based line, and 1-based column counted in characters.
struct Position {
    size_t line = 1;
    size_t column = 1;
};

class Value {
public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    using Member = std::pair<std::string, Value>;

    Value() = default;  // null
    static Value Boolean(bool value);
    static Value Number(long long value);
    static Value String(std::string utf8);
    static Value Array();
    static Value Object();

    Kind kind() const noexcept { return m_kind; }
    bool is(Kind kind) const noexcept { return m_kind == kind; }
    // Where the value starts in the text it was read from.
    const Position& position() const noexcept { return m_position; }

    bool boolean() const noexcept { return m_boolean; }
    // A string's text, or a number as it was written.
    const std::string& text() const noexcept { return m_text; }
    // A number written without fraction or exponent that fits in a long long.
    std::optional<long long> Integer() const;
    const std::vector<Value>& items() const noexcept { return m_items; }
    const std::vector<Member>& members() const noexcept { return m_members; }
    // The member of an object with this name, or null.
    const Value* Find(std::string_view name) const noexcept;

    // Building: Append to an array, Set on an object (replacing a member of that name).
    // The reference returned holds until the next Append or Set on the same value.
    Value& Append(Value item);
    Value& Set(std::string name, Value value);

private:
    friend class Reader;

    Kind m_kind = Kind::Null;
    Position m_position;
    bool m_boolean = false;
    std::string m_text;
    std::vector<Value> m_items;
    std::vector<Member> m_members;
};

class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& message, Position position) : std::runtime_error(message), m_position(position) {}
    const Position& position() const noexcept { return m_position; }

private:
    Position m_position;
};

// Reads one JSON value filling the whole text (a UTF-8 byte order mark is allowed). An
// object naming the same member twice is an error.
Value Parse(std::string_view text);

enum class Layout {
    OneLine,   // everything on one line: {"a": 1, "b": [2, 3]}
    Indented,  // two spaces per level; an object or array of plain values stays on one line
};

std::string Write(const Value& value, Layout layout = Layout::Indented);

// Conversions between UTF-8 and the UTF-16 of wide strings. An unpaired surrogate or a
// malformed UTF-8 sequence becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

}  // namespace vetro::json
