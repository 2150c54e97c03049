// A small JSON reader and writer (standard library only) for the repository file, the
// console host's reports and its journal. Text is UTF-8 throughout; the reader checks
// it and reports every error with the line and column where it was found.
#pragma once

#include "utf8.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plov::json {

// A place in a text: 1-based line, and 1-based column counted in characters. A line ends
// with LF, CR LF or a lone CR.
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
    // Where the value starts in the text it was read from: given to the values Parse reads
    // and those of a Reader made with Places::OfEveryValue; line 1, column 1 otherwise,
    // where the reader's NextOffset and PositionOf give the place that is wanted.
    const Position& position() const noexcept { return m_position; }

    bool boolean() const noexcept { return m_boolean; }
    // A string's text, or a number as it was written.
    const std::string& text() const noexcept { return m_text; }
    // A number whose value is whole and fits in a long long, however it is written: 12,
    // 12.0, 1.2e1 and 120E-1 are all 12. Worked out from the digits, never through a
    // floating-point value, so no large number is rounded into a whole one.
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

// Values nest at most this deep; the reader's recursion is bounded by it.
constexpr size_t kMaxDepth = 200;

// Reads a JSON text one piece at a time, so that a large text is never held whole as one
// Value: BeginObject and NextMember walk an object, BeginArray and NextItem an array, and
// ReadValue reads one whole value. Each step first passes white space. A UTF-8 byte
// order mark at the start is passed; a UTF-16 or UTF-32 text is refused. Every fault
// raises a ParseError at its place, an object naming the same member twice included.
// Places are worked out from byte offsets when asked for, by one forward pass over the
// text that the reading itself does not pay for.
class Reader {
public:
    // Whether ReadValue gives each value it reads its place, or leaves the places to be
    // asked for: a large text read piece by piece asks only for those a message names.
    enum class Places { OnRequest, OfEveryValue };

    explicit Reader(std::string_view text, Places places = Places::OnRequest);

    // The kind of the value that comes next, which is left unread.
    Value::Kind NextKind();
    // Where the next value or member name starts.
    Position NextPosition();
    // The byte offset in the text of where the next value or member name starts, and of
    // the first byte not yet read.
    size_t NextOffset();
    size_t Offset() const noexcept { return m_at; }
    // The line and column of a byte offset of the text.
    Position PositionOf(size_t offset) const { return PositionAt(offset); }

    void BeginObject();
    // Reads the next member's name and the ':' after it, so that its value comes next;
    // false, having read the '}', when the object has no more members.
    bool NextMember(std::string& name, Position& namePosition);
    // The same, with the name's byte offset: a place worked out only when it is needed.
    bool NextMember(std::string& name, size_t& nameOffset);
    // The same, the name a view of the text, or of scratch when it holds escapes or text
    // other than printable ASCII; valid until the next read.
    bool NextMemberView(std::string_view& name, size_t& nameOffset, std::string& scratch);
    void BeginArray();
    // True when another item comes next; false, having read the ']', at the end.
    bool NextItem();
    Value ReadValue();
    // Reads a string that comes next into text (its capacity kept from one to the next).
    void ReadText(std::string& text);
    // The same as a view of the text, or of scratch (see NextMemberView).
    std::string_view ReadTextView(std::string& scratch);
    // Reads a number that comes next: its value as Value::Integer gives it.
    std::optional<long long> ReadInteger(std::string& scratch);
    // Nothing but white space may follow the value read.
    void End();
    // Goes on from end, past a value the caller read from the text itself, one this reader
    // would read without fault, where the reader was about to read it.
    void PassTo(size_t end) noexcept { m_at = end; }

    // Passes the array or object that comes next, seeing only its strings and brackets, so
    // that another reader may read it (ResumeInside) while this one reads on after it: true,
    // and the reading place is past it. False, nothing read, when no array or object comes
    // next, or the text ends before it does, or it nests too deep; it is then for this reader
    // to read, and to report what is wrong with it.
    bool PassContainer();
    // For a reader of a value another reader passed: reads on from offset as the other would
    // there, depth containers in.
    void ResumeInside(size_t offset, size_t depth);
    // How many containers the reading place is in.
    size_t Depth() const noexcept { return m_open.size(); }

private:
    [[noreturn]] void Fail(const std::string& message) const;
    [[noreturn]] void FailAt(const std::string& message, size_t offset) const;
    // The line and column of a byte offset.
    Position PositionAt(size_t offset) const;
    bool AtEnd() const noexcept { return m_at >= m_text.size(); }
    char Peek() const noexcept { return m_text[m_at]; }
    void SkipSpace() noexcept;
    std::string Found() const;
    void Expect(char c, const char* what);
    void Open(char bracket);
    Value ReadValue(size_t depth);
    bool ReadWord(std::string_view word);
    void ReadObject(Value& object, size_t depth);
    void ReadArray(Value& array, size_t depth);
    unsigned ReadHexQuad();
    char32_t ReadEscapedCode(size_t escapeStart);
    void ReadString(std::string& text);
    std::string_view ReadStringView(std::string& scratch);
    // Past the quote that ends the string whose text starts at, escapes passed unread; the
    // text's size when it ends first.
    size_t StringEnd(size_t at) const noexcept;
    void ReadNumber(std::string& text);

    std::string_view m_text;
    bool m_valuePlaces;
    size_t m_at = 0;
    size_t m_start = 0;  // where line 1, column 1 is: past a byte order mark
    std::vector<bool> m_open;  // per container walked: true until its first member or item
    // The last place worked out, from which the next one is counted on.
    mutable size_t m_markAt = 0;
    mutable Position m_mark;
    mutable bool m_markAfterCr = false;
};

// White space between the values and names of a text.
inline bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the run of a string's bytes that stand for themselves (printable ASCII other than
// the quote and the backslash), from at, ends in text.
size_t PlainRunEnd(std::string_view text, size_t at) noexcept;

// The whole number a number's text stands for (1, -2, 3.0, 4e2), or none for one with a
// fraction or out of range.
std::optional<long long> IntegerOf(std::string_view text);

// Reads one JSON value filling the whole text.
Value Parse(std::string_view text);

enum class Layout {
    OneLine,   // everything on one line: {"a": 1, "b": [2, 3]}
    Indented,  // two spaces per level; an object or array of plain values stays on one line
};

std::string Write(const Value& value, Layout layout = Layout::Indented);
// A string value as Write writes it: quoted, with its escapes.
void AppendString(std::string& out, std::string_view text);

}  // namespace plov::json
