/*
 * Turns requests and answers into single lines and back, and moves those lines through the pipes
 * for both the parent and the worker. A request is a one-line JSON object, while an answer is a
 * plain word followed by its value. The writing and reading functions mirror each other, so a
 * member or word changed in one must change in the other. Input of the wrong form ends in
 * Malformed, whose Failure makes the worker exit or the parent end the worker.
 */
#include "worker_protocol.h"

#include "failure.h"
#include "json.h"

namespace plov::vetro {

namespace {

[[noreturn]] void Malformed(const std::wstring& what) {
    throw Failure(E_UNEXPECTED, L"vetro", L"A worker's request or message cannot be read: " + what);
}

json::Value Text(std::wstring_view text) { return json::Value::String(WireText(text)); }

// A value that is not an object counts as lacking the member. A member that is present but null is
// returned, which lets callers tell null from missing. The reference points into object and lasts
// no longer than it.
const json::Value& Member(const json::Value& object, const char* name) {
    const json::Value* member = object.is(json::Value::Kind::Object) ? object.Find(name) : nullptr;
    if (!member) Malformed(L"no " + text::FromUtf8(name));
    return *member;
}

std::wstring TextOf(const json::Value& object, const char* name) {
    const json::Value& member = Member(object, name);
    if (!member.is(json::Value::Kind::String)) Malformed(text::FromUtf8(name) + L" is not a text");
    return TextFromWire(member.text());
}

bool FlagOf(const json::Value& object, const char* name) {
    const json::Value& member = Member(object, name);
    if (!member.is(json::Value::Kind::Boolean)) Malformed(text::FromUtf8(name) + L" is not true or false");
    return member.boolean();
}

// Zero passes, since that is how junit says there is none; a negative number is refused before the
// cast could make it a huge handle value.
unsigned long long HandleOf(const json::Value& object, const char* name) {
    const std::optional<long long> value = Member(object, name).Integer();
    if (!value || *value < 0) Malformed(text::FromUtf8(name) + L" is not a handle");
    return static_cast<unsigned long long>(*value);
}

}  // namespace

// The path goes into both repository, which RunFile runs, and paths. The three handles are left
// out because RunWorker uses them directly.
Options WorkerRequest::AsOptions() const {
    Options options;
    options.command = command;
    options.collection = collection;
    options.json = json;
    options.dryRun = dryRun;
    options.undoRun = undoRun;
    options.repository = path;
    options.paths = {path};
    options.traceFile = traceFile;
    options.traceFileAttached = traceFileAttached;
    return options;
}

std::string RequestWire(const WorkerRequest& request) {
    json::Value value = json::Value::Object();
    value.Set("command", Text(CommandName(request.command)));
    value.Set("collection", Text(request.collection));
    value.Set("json", json::Value::Boolean(request.json));
    value.Set("dryRun", json::Value::Boolean(request.dryRun));
    // An absent value is written as null, not omitted, because RequestFromWire demands that each
    // member be there.
    value.Set("undoRun", request.undoRun ? Text(text::FromUtf8(*request.undoRun)) : json::Value());
    value.Set("path", Text(request.path));
    value.Set("trace", request.traceFile ? Text(*request.traceFile) : json::Value());
    value.Set("traceAttached", json::Value::Boolean(request.traceFileAttached));
    value.Set("out", json::Value::Number(static_cast<long long>(request.out)));
    value.Set("err", json::Value::Number(static_cast<long long>(request.err)));
    value.Set("junit", json::Value::Number(static_cast<long long>(request.junit)));
    // The layout matters: a line break inside the object would cut the request in two for
    // ReadLineFrom.
    return json::Write(value, json::Layout::OneLine);
}

WorkerRequest RequestFromWire(std::string_view line) {
    json::Value value;
    try {
        value = json::Parse(line);
    } catch (const json::ParseError& error) {
        // Turned into a Failure because that is the only type RunWorker catches around this call.
        Malformed(text::FromUtf8(error.what()));
    }
    WorkerRequest request;
    const std::wstring command = TextOf(value, "command");
    // An unknown word must raise: request.command starts as Scan, so it would otherwise run
    // silently as a scan.
    if (command == L"scan") request.command = Options::Command::Scan;
    else if (command == L"fix") request.command = Options::Command::Fix;
    else if (command == L"undo") request.command = Options::Command::Undo;
    else Malformed(L"the command " + command + L" is not scan, fix or undo");
    request.collection = TextOf(value, "collection");
    request.json = FlagOf(value, "json");
    request.dryRun = FlagOf(value, "dryRun");
    if (!Member(value, "undoRun").is(json::Value::Kind::Null)) request.undoRun = text::ToUtf8(TextOf(value, "undoRun"));
    request.path = TextOf(value, "path");
    if (!Member(value, "trace").is(json::Value::Kind::Null)) request.traceFile = TextOf(value, "trace");
    request.traceFileAttached = FlagOf(value, "traceAttached");
    request.out = HandleOf(value, "out");
    request.err = HandleOf(value, "err");
    request.junit = HandleOf(value, "junit");
    return request;
}

bool ReadLineFrom(HANDLE pipe, std::string& pending, std::string& line) {
    for (;;) {
        // Looks in pending before reading, since one read may bring several lines. If "loaded 3"
        // and a whole outcome line arrive together, the second call returns the outcome at once;
        // reading first could block while the other side waits.
        if (const size_t end = pending.find('\n'); end != std::string::npos) {
            line.assign(pending, 0, end);
            pending.erase(0, end + 1);
            return true;
        }
        char piece[16 * 1024];
        DWORD read = 0;
        // A closed pipe ends the reading. An unfinished line left in pending is not returned.
        if (!ReadFile(pipe, piece, sizeof piece, &read, nullptr) || read == 0) return false;
        pending.append(piece, read);
    }
}

bool WriteLineTo(HANDLE pipe, std::string_view line) {
    std::string whole(line);
    whole += '\n';
    // Goes on after a partial write; a write of zero bytes counts as a failure, as the loop would
    // otherwise never end.
    for (size_t done = 0; done < whole.size();) {
        DWORD written = 0;
        if (!WriteFile(pipe, whole.data() + done, static_cast<DWORD>(whole.size() - done), &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

std::string LoadedLine(size_t items) { return "loaded " + std::to_string(items); }

std::string OutcomeLine(const FileOutcome& outcome) { return "outcome " + OutcomeWire(outcome); }

WorkerMessage MessageFromWire(std::string_view line) {
    WorkerMessage message;
    // rfind from position 0 tests only the start of the line. The 8 below is the length of
    // "outcome " with its space, as 7 is that of "loaded ".
    if (line.rfind("outcome ", 0) == 0) {
        message.kind = WorkerMessage::Kind::Outcome;
        message.outcome = OutcomeFromWire(line.substr(8));
        return message;
    }
    if (line.rfind("loaded ", 0) == 0) {
        // "loaded 12" gives 12 items, while "loaded -1" raises.
        const std::optional<long long> items = json::IntegerOf(line.substr(7));
        if (!items || *items < 0) Malformed(L"a loaded line without a count");
        message.kind = WorkerMessage::Kind::Loaded;
        message.items = static_cast<size_t>(*items);
        return message;
    }
    Malformed(L"a line that is neither loaded nor outcome");
}

}  // namespace plov::vetro
