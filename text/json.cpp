#include "json.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace plov::json {

namespace {

using text::AppendUtf8;
using text::DecodeUtf8;

std::string ByteText(unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 0xF];
}

std::string Quoted(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return ByteText(byte);
    return std::string("'") + c + "'";
}

std::string CodePointText(char32_t code) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = code > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) text += digits[(code >> shift) & 0xF];
    return "U+" + text;
}

// A text in UTF-32 or UTF-16: its byte order mark, or an ASCII character with zero bytes
// beside it where UTF-8 has none.
const char* WideEncodingOf(std::string_view text) noexcept {
    auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0x100u; };
    if (text.size() >= 4) {
        const bool bigEndianMark = byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF;
        const bool littleEndianMark = byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0;
        const bool bigEndian = byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) > 0 && byte(3) < 0x80;
        const bool littleEndian = byte(0) > 0 && byte(0) < 0x80 && byte(1) == 0 && byte(2) == 0 && byte(3) == 0;
        if (bigEndianMark || littleEndianMark || bigEndian || littleEndian) return "UTF-32";
    }
    if (text.size() < 2) return nullptr;
    const unsigned first = byte(0), second = byte(1);
    if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) return "UTF-16";
    if ((first == 0) != (second == 0) && first < 0x80 && second < 0x80) return "UTF-16";
    return nullptr;
}

// Bytes a string holds as they are: printable ASCII other than the quote and the backslash.
struct PlainStringBytes {
    bool plain[256] = {};
    constexpr PlainStringBytes() {
        for (unsigned byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
    }
};
constexpr PlainStringBytes kPlainStringBytes;

// Bitwise tests on four bytes at once (the width the 32-bit process handles natively).
constexpr uint32_t kOnes = 0x01010101u, kHighBits = 0x80808080u;
constexpr bool HasByteBelow(uint32_t word, unsigned char limit) {
    return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}
constexpr bool HasByte(uint32_t word, unsigned char byte) { return HasByteBelow(word ^ (kOnes * byte), 1); }
// All four printable ASCII.
constexpr bool IsPrintableWord(uint32_t word) { return !(word & kHighBits) && !HasByteBelow(word, 0x20); }
// All four printable ASCII that a string holds as they are.
constexpr bool IsPlainWord(uint32_t word) {
    return IsPrintableWord(word) && !HasByte(word, '"') && !HasByte(word, '\\');
}

}  // namespace

Reader::Reader(std::string_view text, Places places) : m_text(text), m_valuePlaces(places == Places::OfEveryValue) {
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF") {
        m_at = m_start = m_markAt = 3;
    } else if (const char* encoding = WideEncodingOf(m_text)) {
        Fail(std::string("the text is ") + encoding + "; it must be UTF-8");
    }
}

void Reader::Fail(const std::string& message) const { FailAt(message, m_at); }
void Reader::FailAt(const std::string& message, size_t offset) const { throw ParseError(message, PositionAt(offset)); }

// Counts on from the last place asked for; a place before it (only an error's) is counted
// from the start. A column is a character, so continuation bytes do not count.
Position Reader::PositionAt(size_t offset) const {
    if (offset == m_markAt) return m_mark;
    if (offset < m_markAt) {
        m_markAt = m_start;
        m_mark = Position();
        m_markAfterCr = false;
    }
    const char* data = m_text.data();
    size_t line = m_mark.line, column = m_mark.column;
    bool afterCr = m_markAfterCr;
    size_t at = m_markAt;
    // Four bytes at a time while all of them are printable ASCII, each one column.
    while (at < offset) {
        if (offset - at >= 4) {
            uint32_t word;
            std::memcpy(&word, data + at, sizeof(word));
            if (IsPrintableWord(word)) {
                column += 4;
                at += 4;
                afterCr = false;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(data[at++]);
        if (byte == '\n') {
            if (!afterCr) ++line, column = 1;
            afterCr = false;
        } else if (byte == '\r') {
            ++line, column = 1;
            afterCr = true;
        } else {
            afterCr = false;
            column += !text::IsUtf8Continuation(byte);
        }
    }
    m_markAt = offset;
    m_mark = {line, column};
    m_markAfterCr = afterCr;
    return m_mark;
}

void Reader::SkipSpace() noexcept {
    while (!AtEnd() && IsSpace(Peek())) ++m_at;
}

// The character at the reading place, for a message.
std::string Reader::Found() const {
    auto byte = static_cast<unsigned char>(Peek());
    if (byte < 0x80) return Quoted(Peek());
    char32_t code;
    if (DecodeUtf8(m_text, m_at, code) == 0) return ByteText(byte);
    return CodePointText(code) + (code == 0xFEFF ? " (a byte order mark)" : "");
}

void Reader::Expect(char c, const char* what) {
    if (AtEnd()) Fail(std::string("unexpected end of the text; expected ") + what);
    if (Peek() != c) Fail("expected " + std::string(what) + ", found " + Found());
    ++m_at;
}

Value::Kind Reader::NextKind() {
    SkipSpace();
    if (AtEnd()) Fail("unexpected end of the text; expected a value");
    char c = Peek();
    if (c == '{') return Value::Kind::Object;
    if (c == '[') return Value::Kind::Array;
    if (c == '"') return Value::Kind::String;
    if (c == '-' || (c >= '0' && c <= '9')) return Value::Kind::Number;
    if (c == 't' || c == 'f') return Value::Kind::Boolean;
    if (c == 'n') return Value::Kind::Null;
    Fail("expected a value, found " + Found());
}

Position Reader::NextPosition() {
    SkipSpace();
    return PositionAt(m_at);
}

size_t Reader::NextOffset() {
    SkipSpace();
    return m_at;
}

void Reader::ReadText(std::string& text) {
    if (NextKind() != Value::Kind::String) Fail("expected a string, found " + Found());
    ReadString(text);
}

size_t PlainRunEnd(std::string_view text, size_t at) noexcept {
    const char* data = text.data();
    const size_t size = text.size();
    for (uint32_t word; size - at >= 4 && (std::memcpy(&word, data + at, 4), IsPlainWord(word));) at += 4;
    while (at < size && kPlainStringBytes.plain[static_cast<unsigned char>(data[at])]) ++at;
    return at;
}

std::optional<long long> Reader::ReadInteger(std::string& scratch) {
    if (NextKind() != Value::Kind::Number) Fail("expected a number, found " + Found());
    scratch.clear();
    ReadNumber(scratch);
    return IntegerOf(scratch);
}

std::string_view Reader::ReadTextView(std::string& scratch) {
    if (NextKind() != Value::Kind::String) Fail("expected a string, found " + Found());
    return ReadStringView(scratch);
}

std::string_view Reader::ReadStringView(std::string& scratch) {
    // Printable ASCII up to the closing quote, most strings of a large file, is the text
    // itself; anything else is read, checked and decoded by ReadString.
    const size_t at = PlainRunEnd(m_text, m_at + 1);
    if (at < m_text.size() && m_text[at] == '"') {
        const std::string_view text(m_text.data() + m_at + 1, at - m_at - 1);
        m_at = at + 1;
        return text;
    }
    ReadString(scratch);
    return scratch;
}

void Reader::Open(char bracket) {
    SkipSpace();
    if (m_open.size() + 1 > kMaxDepth) Fail("values nested deeper than " + std::to_string(kMaxDepth) + " levels");
    Expect(bracket, bracket == '{' ? "'{'" : "'['");
    m_open.push_back(true);
}

void Reader::BeginObject() { Open('{'); }
void Reader::BeginArray() { Open('['); }

bool Reader::NextMember(std::string& name, Position& namePosition) {
    size_t offset = 0;
    if (!NextMember(name, offset)) return false;
    namePosition = PositionAt(offset);
    return true;
}

bool Reader::NextMember(std::string& name, size_t& nameOffset) {
    std::string_view view;
    if (!NextMemberView(view, nameOffset, name)) return false;
    if (view.data() != name.data()) name.assign(view);
    return true;
}

bool Reader::NextMemberView(std::string_view& name, size_t& nameOffset, std::string& scratch) {
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
        ++m_at;
        m_open.pop_back();
        return false;
    }
    if (!m_open.back()) {
        Expect(',', "',' or '}' after an object member");
        SkipSpace();
    }
    m_open.back() = false;
    nameOffset = m_at;
    if (AtEnd() || Peek() != '"') Expect('"', "a member name in double quotes");
    name = ReadStringView(scratch);
    SkipSpace();
    Expect(':', "':' after the member name");
    SkipSpace();
    return true;
}

bool Reader::NextItem() {
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
        ++m_at;
        m_open.pop_back();
        return false;
    }
    if (!m_open.back()) {
        // The ',' between two items, nearly always there, without a call.
        if (!AtEnd() && Peek() == ',') ++m_at;
        else Expect(',', "',' or ']' after an array item");
        SkipSpace();
        return true;
    }
    m_open.back() = false;
    return true;
}

Value Reader::ReadValue() {
    SkipSpace();
    return ReadValue(m_open.size());
}

void Reader::End() {
    SkipSpace();
    if (!AtEnd()) Fail("unexpected " + Found() + " after the end of the value");
}

size_t Reader::StringEnd(size_t at) const noexcept {
    const char* data = m_text.data();
    const size_t size = m_text.size();
    while (at < size) {
        for (uint32_t word;
             size - at >= 4 && (std::memcpy(&word, data + at, 4), !HasByte(word, '"') && !HasByte(word, '\\'));)
            at += 4;
        if (at >= size) break;
        const char c = data[at++];
        if (c == '"') return at;
        if (c == '\\') ++at;
    }
    return size;
}

bool Reader::PassContainer() {
    SkipSpace();
    if (AtEnd() || (Peek() != '[' && Peek() != '{')) return false;
    const char* data = m_text.data();
    const size_t size = m_text.size();
    const size_t outside = m_open.size();
    size_t depth = outside;
    for (size_t at = m_at; at < size;) {
        switch (data[at++]) {
        case '"': at = StringEnd(at); break;
        case '[':
        case '{':
            if (++depth > kMaxDepth) return false;
            break;
        case ']':
        case '}':
            if (--depth == outside) {
                m_at = at;
                return true;
            }
            break;
        default: break;
        }
    }
    return false;
}

void Reader::ResumeInside(size_t offset, size_t depth) {
    m_at = offset;
    m_open.assign(depth, false);
}

Value Reader::ReadValue(size_t depth) {
    if (AtEnd()) Fail("unexpected end of the text; expected a value");
    Value value;
    if (m_valuePlaces) value.m_position = PositionAt(m_at);
    char c = Peek();
    if (c == '{') {
        ReadObject(value, depth + 1);
    } else if (c == '[') {
        ReadArray(value, depth + 1);
    } else if (c == '"') {
        value.m_kind = Value::Kind::String;
        ReadString(value.m_text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        value.m_kind = Value::Kind::Number;
        ReadNumber(value.m_text);
    } else if (ReadWord("true")) {
        value.m_kind = Value::Kind::Boolean;
        value.m_boolean = true;
    } else if (ReadWord("false")) {
        value.m_kind = Value::Kind::Boolean;
    } else if (!ReadWord("null")) {
        Fail("expected a value, found " + Found());
    }
    return value;
}

bool Reader::ReadWord(std::string_view word) {
    if (m_text.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    if (!AtEnd() && ((Peek() >= 'a' && Peek() <= 'z') || (Peek() >= 'A' && Peek() <= 'Z')))
        Fail("expected a value, found " + Quoted(Peek()));
    return true;
}

void Reader::ReadObject(Value& object, size_t depth) {
    if (depth > kMaxDepth) Fail("values nested deeper than " + std::to_string(kMaxDepth) + " levels");
    object.m_kind = Value::Kind::Object;
    ++m_at;  // {
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
        ++m_at;
        return;
    }
    // A few members are compared with each other; beyond that, looking each name up among
    // the members read would take time growing with the square of their number.
    constexpr size_t kComparedMembers = 16;
    std::unordered_set<std::string> names;
    for (;;) {
        SkipSpace();
        const size_t nameStart = m_at;
        if (AtEnd() || Peek() != '"') Expect('"', "a member name in double quotes");
        std::string name;
        ReadString(name);
        bool again = false;
        if (object.m_members.size() < kComparedMembers) {
            for (const Value::Member& member : object.m_members) again = again || member.first == name;
        } else {
            if (names.empty())
                for (const Value::Member& member : object.m_members) names.insert(member.first);
            again = !names.insert(name).second;
        }
        if (again) FailAt("the member \"" + name + "\" appears twice", nameStart);
        SkipSpace();
        Expect(':', "':' after the member name");
        SkipSpace();
        object.m_members.emplace_back(std::move(name), ReadValue(depth));
        SkipSpace();
        if (!AtEnd() && Peek() == ',') {
            ++m_at;
            continue;
        }
        Expect('}', "',' or '}' after an object member");
        return;
    }
}

void Reader::ReadArray(Value& array, size_t depth) {
    if (depth > kMaxDepth) Fail("values nested deeper than " + std::to_string(kMaxDepth) + " levels");
    array.m_kind = Value::Kind::Array;
    ++m_at;  // [
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
        ++m_at;
        return;
    }
    for (;;) {
        SkipSpace();
        array.m_items.push_back(ReadValue(depth));
        SkipSpace();
        if (!AtEnd() && Peek() == ',') {
            ++m_at;
            continue;
        }
        Expect(']', "',' or ']' after an array item");
        return;
    }
}

unsigned Reader::ReadHexQuad() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        if (AtEnd()) Fail("unexpected end of the text in a \\u escape");
        char c = Peek();
        unsigned digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else Fail("expected four hexadecimal digits after \\u, found " + Found());
        value = value * 16 + digit;
        ++m_at;
    }
    return value;
}

char32_t Reader::ReadEscapedCode(size_t escapeStart) {
    char32_t code = ReadHexQuad();
    if (code >= 0xDC00 && code <= 0xDFFF) FailAt("a \\u escape with a lone low surrogate", escapeStart);
    if (code < 0xD800 || code > 0xDBFF) return code;
    if (m_text.substr(m_at, 2) != "\\u") FailAt("a \\u escape with a lone high surrogate", escapeStart);
    m_at += 2;
    char32_t low = ReadHexQuad();
    if (low < 0xDC00 || low > 0xDFFF) FailAt("a \\u escape with a lone high surrogate", escapeStart);
    return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
}

// Copies runs of plain bytes at once; only escapes and multi-byte characters are looked
// at one by one.
void Reader::ReadString(std::string& text) {
    const size_t start = m_at;
    ++m_at;  // opening quote
    text.clear();
    const char* data = m_text.data();
    for (;;) {
        const size_t run = m_at;
        m_at = PlainRunEnd(m_text, m_at);
        text.append(data + run, m_at - run);
        if (AtEnd()) FailAt("a string that never ends", start);
        char c = Peek();
        auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            ++m_at;
            return;
        }
        if (byte < 0x20) Fail("a control character (" + Quoted(c) + ") in a string; write it as an escape");
        if (c == '\\') {
            const size_t escapeStart = m_at;
            ++m_at;
            if (AtEnd()) FailAt("a string that never ends", start);
            char escaped = Peek();
            switch (escaped) {
            case '"': text += '"'; break;
            case '\\': text += '\\'; break;
            case '/': text += '/'; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'u': break;
            default:
                if (static_cast<unsigned char>(escaped) >= 0x20 && static_cast<unsigned char>(escaped) < 0x7F)
                    FailAt("an unknown escape \\" + std::string(1, escaped) + " in a string", escapeStart);
                FailAt("an unknown escape in a string: a backslash before " + Found(), escapeStart);
            }
            ++m_at;
            if (escaped == 'u') AppendUtf8(text, ReadEscapedCode(escapeStart));
            continue;
        }
        char32_t code;
        size_t length = DecodeUtf8(m_text, m_at, code);
        if (length == 0) Fail("text that is not UTF-8 (" + ByteText(byte) + ")");
        text.append(data + m_at, length);
        m_at += length;
    }
}

void Reader::ReadNumber(std::string& text) {
    size_t start = m_at;
    auto digits = [&] {
        size_t first = m_at;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++m_at;
        return m_at - first;
    };
    if (Peek() == '-') ++m_at;
    if (!AtEnd() && Peek() == '0') {
        ++m_at;
        if (!AtEnd() && Peek() >= '0' && Peek() <= '9') Fail("a number with a leading zero");
    } else if (digits() == 0) {
        Fail("expected a digit in a number");
    }
    if (!AtEnd() && Peek() == '.') {
        ++m_at;
        if (digits() == 0) Fail("expected a digit after the decimal point");
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
        ++m_at;
        if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++m_at;
        if (digits() == 0) Fail("expected a digit in the exponent");
    }
    text.assign(m_text.data() + start, m_at - start);
}

Value Value::Boolean(bool value) {
    Value result;
    result.m_kind = Kind::Boolean;
    result.m_boolean = value;
    return result;
}

Value Value::Number(long long value) {
    Value result;
    result.m_kind = Kind::Number;
    result.m_text = std::to_string(value);
    return result;
}

Value Value::String(std::string utf8) {
    Value result;
    result.m_kind = Kind::String;
    result.m_text = std::move(utf8);
    return result;
}

Value Value::Array() {
    Value result;
    result.m_kind = Kind::Array;
    return result;
}

Value Value::Object() {
    Value result;
    result.m_kind = Kind::Object;
    return result;
}

std::optional<long long> Value::Integer() const {
    if (m_kind != Kind::Number) return std::nullopt;
    return IntegerOf(m_text);
}

std::optional<long long> IntegerOf(std::string_view text) {
    // The text is a number the reader accepted (or one Number wrote): -?digits[.digits][e[+-]digits].
    size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    // The common case, a short plain integer, directly.
    if (text.size() - at <= 18 && text.find_first_not_of("0123456789", at) == std::string_view::npos && at < text.size()) {
        long long value = 0;
        for (size_t digit = at; digit < text.size(); ++digit) value = value * 10 + (text[digit] - '0');
        return negative ? -value : value;
    }
    std::string digits;  // integer and fraction digits, without leading zeros
    long long exponent = 0;
    bool fraction = false;
    for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
        if (text[at] == '.') {
            fraction = true;
            continue;
        }
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        if (fraction) --exponent;
        if (!digits.empty() || text[at] != '0') digits += text[at];
    }
    if (at < text.size()) {
        ++at;
        const bool negativeExponent = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
        long long written = 0;
        for (; at < text.size(); ++at) {
            if (text[at] < '0' || text[at] > '9') return std::nullopt;
            // Beyond this every non-zero value is out of range or has a fraction.
            if (written < 100000000) written = written * 10 + (text[at] - '0');
        }
        exponent += negativeExponent ? -written : written;
    }
    if (digits.empty()) return 0;
    // value = digits * 10^exponent: whole when the digits dropped by a negative exponent
    // are all zeros.
    if (exponent < 0) {
        if (static_cast<long long>(digits.size()) + exponent <= 0) return std::nullopt;
        const size_t kept = digits.size() - static_cast<size_t>(-exponent);
        if (digits.find_first_not_of('0', kept) != std::string::npos) return std::nullopt;
        digits.resize(kept);
    } else {
        if (static_cast<long long>(digits.size()) + exponent > 19) return std::nullopt;
        digits.append(static_cast<size_t>(exponent), '0');
    }
    unsigned long long magnitude = 0;
    for (char digit : digits) {
        const unsigned value = static_cast<unsigned>(digit - '0');
        if (magnitude > (ULLONG_MAX - value) / 10) return std::nullopt;
        magnitude = magnitude * 10 + value;
    }
    if (negative) {
        if (magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1) return std::nullopt;
        return magnitude == static_cast<unsigned long long>(LLONG_MAX) + 1 ? LLONG_MIN : -static_cast<long long>(magnitude);
    }
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(magnitude);
}

const Value* Value::Find(std::string_view name) const noexcept {
    for (const Member& member : m_members) {
        if (member.first == name) return &member.second;
    }
    return nullptr;
}

Value& Value::Append(Value item) {
    m_items.push_back(std::move(item));
    return m_items.back();
}

Value& Value::Set(std::string name, Value value) {
    for (Member& member : m_members) {
        if (member.first == name) return member.second = std::move(value);
    }
    m_members.emplace_back(std::move(name), std::move(value));
    return m_members.back().second;
}

Value Parse(std::string_view text) {
    Reader reader(text, Reader::Places::OfEveryValue);
    Value value = reader.ReadValue();
    reader.End();
    return value;
}

namespace {

bool WrittenAsItIs(char c) noexcept { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }

void WriteString(std::string& out, std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (size_t at = 0; at < text.size();) {
        // A run of bytes written as they are, in one append: most texts are one run.
        size_t end = at;
        while (end < text.size() && WrittenAsItIs(text[end])) ++end;
        if (end > at) {
            out.append(text.data() + at, end - at);
            at = end;
            continue;
        }
        const char c = text[at++];
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += digits[byte >> 4];
                out += digits[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

bool HoldsOnlyPlainValues(const Value& value) {
    for (const Value& item : value.items()) {
        if (item.is(Value::Kind::Array) || item.is(Value::Kind::Object)) return false;
    }
    for (const Value::Member& member : value.members()) {
        if (member.second.is(Value::Kind::Array) || member.second.is(Value::Kind::Object)) return false;
    }
    return true;
}

void WriteValue(std::string& out, const Value& value, Layout layout, size_t depth) {
    switch (value.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Boolean: out += value.boolean() ? "true" : "false"; return;
    case Value::Kind::Number: out += value.text(); return;
    case Value::Kind::String: WriteString(out, value.text()); return;
    default: break;
    }
    const bool isObject = value.is(Value::Kind::Object);
    const size_t count = isObject ? value.members().size() : value.items().size();
    out += isObject ? '{' : '[';
    if (count > 0) {
        const bool broken = layout == Layout::Indented && !HoldsOnlyPlainValues(value);
        const std::string inner = broken ? "\n" + std::string(2 * (depth + 1), ' ') : std::string();
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out += broken ? "," : ", ";
            out += inner;
            if (isObject) {
                WriteString(out, value.members()[i].first);
                out += ": ";
                WriteValue(out, value.members()[i].second, layout, depth + 1);
            } else {
                WriteValue(out, value.items()[i], layout, depth + 1);
            }
        }
        if (broken) out += "\n" + std::string(2 * depth, ' ');
    }
    out += isObject ? '}' : ']';
}

}  // namespace

void AppendString(std::string& out, std::string_view text) { WriteString(out, text); }

std::string Write(const Value& value, Layout layout) {
    std::string out;
    WriteValue(out, value, layout, 0);
    return out;
}

}  // namespace plov::json
