/*
 * Turns the outcome of one file's run into a line of JSON and back, and words the notice about
 * fixes that are still only in the journal. On the way out texts pass through WireText and times
 * become whole microseconds, so the JSON holds only plain ASCII strings, integers, flags and null.
 * On the way back each value is checked for presence and kind before it is used, and a misfit ends
 * in Malformed, which throws. The writer and the reader share member names only as literals, so a
 * member added, renamed or retyped in one must change in the other.
 */
#include "file_outcome.h"

#include "count.h"
#include "failure.h"
#include "json.h"

#include <cmath>

namespace plov::vetro {

namespace {

// Capitals only, because TextFromWire takes no lower-case hex digit.
constexpr char kHex[] = "0123456789ABCDEF";

// Never returns, which is what lets the helpers below use a pointer or an optional right after
// their check.
[[noreturn]] void Malformed(const std::string& what) {
    throw Failure(E_UNEXPECTED, L"vetro", L"A worker's outcome cannot be read: " + text::FromUtf8(what));
}

json::Value Text(std::wstring_view text) { return json::Value::String(WireText(text)); }
json::Value Number(long long value) { return json::Value::Number(value); }
json::Value Flag(bool value) { return json::Value::Boolean(value); }
// Rounds to the nearest microsecond and turns a negative time into 0: 1.2345678 s goes out as
// 1234568 and comes back as 1.234568, so a time read back may differ slightly from the one
// written.
json::Value Microseconds(double seconds) {
    return json::Value::Number(static_cast<long long>(std::llround(seconds < 0 ? 0.0 : seconds * 1e6)));
}

// A value that is no object is treated like a missing member, so callers may pass an array entry
// unchecked. The reference points into the object given, which must outlive it.
const json::Value& Member(const json::Value& object, const char* name, json::Value::Kind kind) {
    const json::Value* member = object.is(json::Value::Kind::Object) ? object.Find(name) : nullptr;
    if (!member || !member->is(kind)) Malformed(std::string("no ") + name + " of its kind");
    return *member;
}

std::wstring TextOf(const json::Value& object, const char* name) {
    return TextFromWire(Member(object, name, json::Value::Kind::String).text());
}

long long IntegerOf(const json::Value& object, const char* name) {
    const std::optional<long long> value = Member(object, name, json::Value::Kind::Number).Integer();
    if (!value) Malformed(std::string(name) + " is not a whole number");
    return *value;
}

size_t CountOf(const json::Value& object, const char* name) {
    const long long value = IntegerOf(object, name);
    // Checked before the cast, which would turn -1 into the largest size_t.
    if (value < 0) Malformed(std::string(name) + " is negative");
    return static_cast<size_t>(value);
}

bool FlagOf(const json::Value& object, const char* name) { return Member(object, name, json::Value::Kind::Boolean).boolean(); }

double SecondsOf(const json::Value& object, const char* name) { return static_cast<double>(IntegerOf(object, name)) / 1e6; }

}  // namespace

std::string WireText(std::wstring_view text) {
    std::string wire;
    wire.reserve(text.size());
    for (wchar_t unit : text) {
        // '%' is escaped too, as %0025, so that a '%' on the wire can only begin an escape.
        if (unit >= 0x20 && unit <= 0x7E && unit != L'%') {
            wire += static_cast<char>(unit);
        } else {
            const unsigned value = static_cast<unsigned>(unit) & 0xFFFF;
            wire += '%';
            // Four digits, highest first: U+00E9 gives 0, 0, E, 9 and is written %00E9. The fixed
            // width lets the reader know where an escape ends without a closing mark.
            for (int shift = 12; shift >= 0; shift -= 4) wire += kHex[(value >> shift) & 0xF];
        }
    }
    return wire;
}

std::wstring TextFromWire(std::string_view wire) {
    std::wstring text;
    text.reserve(wire.size());
    for (size_t at = 0; at < wire.size(); ++at) {
        const char c = wire[at];
        if (c != '%') {
            // Where char is signed, a byte from 0x80 up is negative and fails the first test;
            // where it is unsigned, it fails the second.
            if (c < 0x20 || c > 0x7E) Malformed("a text holds a byte that is not printable ASCII");
            text += static_cast<wchar_t>(c);
            continue;
        }
        // An escape takes five characters, the '%' and its four digits, so the reads at at + 1 to
        // at + 4 stay inside the text.
        if (wire.size() - at < 5) Malformed("a text ends inside an escape");
        unsigned value = 0;
        for (size_t digit = 1; digit <= 4; ++digit) {
            const char h = wire[at + digit];
            // 16 is no possible digit value and marks a character that is not a hex digit.
            const unsigned nibble = h >= '0' && h <= '9' ? unsigned(h - '0') : h >= 'A' && h <= 'F' ? unsigned(h - 'A' + 10) : 16;
            if (nibble == 16) Malformed("a text holds an escape that is not four hex digits");
            value = value << 4 | nibble;
        }
        text += static_cast<wchar_t>(value);
        // Skips the four digits; the loop's own step passes the '%'.
        at += 4;
    }
    return text;
}

// The count is not tested here: with unwritten at 0 the text would still speak of 0 problems, so
// it is for the caller to ask only when there are some.
std::wstring UnwrittenFixesText(const FileOutcome& outcome, const std::wstring& name) {
    const std::wstring problems = L"the file holds " + text::Count(outcome.unwritten, L"problem", L"problems");
    if (outcome.unwrittenByRunningFix)
        return problems + L" whose fixes a vetro fix running now has saved in its journal; it writes them into the file "
                          L"when it is done";
    return problems + L" whose fixes are saved in its journal but not written; run vetro fix" +
           (name.empty() ? std::wstring() : L" " + name);
}

std::string OutcomeWire(const FileOutcome& outcome) {
    json::Value value = json::Value::Object();
    value.Set("status", Number(outcome.status));
    value.Set("loaded", Flag(outcome.loaded));
    value.Set("items", Number(static_cast<long long>(outcome.items)));
    value.Set("problems", Number(static_cast<long long>(outcome.problems)));
    value.Set("fixed", Number(static_cast<long long>(outcome.fixed)));
    // Written as null when there was no last scan, so that this stays distinct from 0 problems
    // left.
    value.Set("problemsLeft", outcome.problemsLeft ? Number(static_cast<long long>(*outcome.problemsLeft)) : json::Value());
    // Set hands back the member as stored, so the entries go straight into the document; the array
    // is filled before the next member is set.
    json::Value& tests = value.Set("tests", json::Value::Array());
    for (const TestOutcome& test : outcome.tests) {
        json::Value entry = json::Value::Object();
        entry.Set("id", Text(test.id));
        entry.Set("name", Text(test.name));
        entry.Set("failed", Flag(test.failed));
        entry.Set("problemCount", Number(static_cast<long long>(test.problemCount)));
        entry.Set("seconds", Microseconds(test.seconds));
        tests.Append(std::move(entry));
    }
    value.Set("reported", Flag(outcome.reported));
    value.Set("seconds", Microseconds(outcome.seconds));
    value.Set("failure", Text(outcome.failure));
    value.Set("unwritten", Number(static_cast<long long>(outcome.unwritten)));
    value.Set("unwrittenByRunningFix", Flag(outcome.unwrittenByRunningFix));
    json::Value& junit = value.Set("junit", json::Value::Object());
    junit.Set("tests", Number(static_cast<long long>(outcome.junit.tests)));
    junit.Set("failures", Number(static_cast<long long>(outcome.junit.failures)));
    junit.Set("errors", Number(static_cast<long long>(outcome.junit.errors)));
    junit.Set("skipped", Number(static_cast<long long>(outcome.junit.skipped)));
    return json::Write(value, json::Layout::OneLine);
}

FileOutcome OutcomeFromWire(std::string_view line) {
    json::Value value;
    try {
        value = json::Parse(line);
    } catch (const json::ParseError& error) {
        // A parse error leaves as the same Failure as a wrong member, so callers have one kind to
        // catch.
        Malformed(error.what());
    }
    FileOutcome outcome;
    outcome.status = static_cast<int>(IntegerOf(value, "status"));
    outcome.loaded = FlagOf(value, "loaded");
    outcome.items = CountOf(value, "items");
    outcome.problems = CountOf(value, "problems");
    outcome.fixed = CountOf(value, "fixed");
    // Find can be called directly because reading "status" above has already thrown if value is no
    // object. A missing member is refused, while null leaves problemsLeft empty.
    const json::Value* left = value.Find("problemsLeft");
    if (!left) Malformed("no problemsLeft");
    if (!left->is(json::Value::Kind::Null)) outcome.problemsLeft = CountOf(value, "problemsLeft");
    for (const json::Value& entry : Member(value, "tests", json::Value::Kind::Array).items()) {
        TestOutcome test;
        test.id = TextOf(entry, "id");
        test.name = TextOf(entry, "name");
        test.failed = FlagOf(entry, "failed");
        test.problemCount = CountOf(entry, "problemCount");
        test.seconds = SecondsOf(entry, "seconds");
        outcome.tests.push_back(std::move(test));
    }
    outcome.reported = FlagOf(value, "reported");
    outcome.seconds = SecondsOf(value, "seconds");
    outcome.failure = TextOf(value, "failure");
    outcome.unwritten = CountOf(value, "unwritten");
    outcome.unwrittenByRunningFix = FlagOf(value, "unwrittenByRunningFix");
    const json::Value& junit = Member(value, "junit", json::Value::Kind::Object);
    outcome.junit.tests = CountOf(junit, "tests");
    outcome.junit.failures = CountOf(junit, "failures");
    outcome.junit.errors = CountOf(junit, "errors");
    outcome.junit.skipped = CountOf(junit, "skipped");
    return outcome;
}

}  // namespace plov::vetro
