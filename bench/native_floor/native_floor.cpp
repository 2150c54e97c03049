// The native floor of the race: vetro's scan and fix as a 64-bit Linux program with the
// least work the job allows. simdjson's on-demand parser reads the file once; the IDs of
// the objects go into an open-addressing set of views into the parser's string buffer;
// a fix writes the file as vetro's layout-keeping save does (every byte outside the
// removed items kept; an item that followed a removed one gets the separator "," and the
// text between the items' '[' and the first item; the first item kept needs none), to
// <file>.new, flushed to disk and renamed over the file, as the reference script does.
//
//     native_floor scan|fix FILE
//
// Exit status: 0 nothing dangling (or all of it removed), 1 dangling items found, 2 failure.
#include <simdjson.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Failure {
    std::string what;
};

void Check(simdjson::error_code error, const char* what) {
    if (error) throw Failure{std::string(what) + ": " + simdjson::error_message(error)};
}

uint64_t Hash(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, then a final mix for the low bits
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9ull;
    return hash ^ (hash >> 32);
}

// Linear probing over a power-of-two table at most half full.
class IdSet {
public:
    explicit IdSet(size_t expected) {
        size_t size = 16;
        while (size < expected * 2) size *= 2;
        m_slots.assign(size, Slot{});
        m_mask = size - 1;
    }
    void Insert(std::string_view id) {
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        Place(id, Hash(id));
    }
    bool Contains(std::string_view id) const {
        uint64_t hash = Hash(id);
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (!slot.data) return false;
            if (slot.hash == hash && slot.size == id.size() && std::memcmp(slot.data, id.data(), id.size()) == 0)
                return true;
        }
    }

private:
    struct Slot {
        const char* data = nullptr;
        uint32_t size = 0;
        uint64_t hash = 0;
    };
    void Place(std::string_view id, uint64_t hash) {
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (!slot.data) {
                slot = Slot{id.data(), static_cast<uint32_t>(id.size()), hash};
                ++m_count;
                return;
            }
            if (slot.hash == hash && slot.size == id.size() && std::memcmp(slot.data, id.data(), id.size()) == 0)
                return;
        }
    }
    void Grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        m_count = 0;
        for (const Slot& slot : old)
            if (slot.data) Place(std::string_view(slot.data, slot.size), slot.hash);
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

struct Item {
    std::string_view object;
    std::string_view name;
    size_t begin;  // its '{'
    size_t end;    // just after its '}'
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Buffered writes to a descriptor.
class Output {
public:
    explicit Output(int fd) : m_fd(fd) { m_buffer.reserve(1 << 20); }
    void Write(const char* data, size_t size) {
        if (m_buffer.size() + size > m_buffer.capacity()) Flush();
        if (size >= m_buffer.capacity()) {
            Put(data, size);
        } else {
            m_buffer.append(data, size);
        }
    }
    void Write(std::string_view text) { Write(text.data(), text.size()); }
    void Flush() {
        Put(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    void Put(const char* data, size_t size) {
        while (size > 0) {
            ssize_t done = ::write(m_fd, data, size);
            if (done < 0) throw Failure{std::string("write: ") + std::strerror(errno)};
            data += done;
            size -= static_cast<size_t>(done);
        }
    }
    int m_fd;
    std::string m_buffer;
};

int Run(const std::string& command, const std::string& path) {
    simdjson::padded_string text;
    Check(simdjson::padded_string::load(path).get(text), "cannot read the file");
    const char* const base = text.data();
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    Check(parser.iterate(text).get(document), "not JSON");
    simdjson::ondemand::object root;
    Check(document.get_object().get(root), "the repository is not an object");

    std::vector<std::string_view> ids;
    std::vector<Item> items;
    size_t itemsOpen = 0, itemsClose = 0;
    for (auto member : root) {
        std::string_view key;
        Check(member.unescaped_key().get(key), "a member name");
        if (key == "objects") {
            simdjson::ondemand::array objects;
            Check(member.value().get_array().get(objects), "\"objects\"");
            for (auto entry : objects) {
                simdjson::ondemand::object object;
                Check(entry.get_object().get(object), "an object");
                std::string_view id;
                Check(object["id"].get_string().get(id), "an object's \"id\"");
                ids.push_back(id);
            }
        } else if (key == "systemDimension") {
            simdjson::ondemand::object dimension;
            Check(member.value().get_object().get(dimension), "\"systemDimension\"");
            for (auto field : dimension) {
                std::string_view name;
                Check(field.unescaped_key().get(name), "a member name");
                if (name != "items") continue;
                simdjson::ondemand::value value = field.value();
                itemsOpen = static_cast<size_t>(value.raw_json_token().data() - base) + 1;
                simdjson::ondemand::array list;
                Check(value.get_array().get(list), "\"items\"");
                for (auto entry : list) {
                    simdjson::ondemand::value itemValue;
                    Check(entry.get(itemValue), "an item");
                    Item item{};
                    item.begin = static_cast<size_t>(itemValue.raw_json_token().data() - base);
                    simdjson::ondemand::object object;
                    Check(itemValue.get_object().get(object), "an item");
                    for (auto itemField : object) {
                        std::string_view itemKey;
                        Check(itemField.unescaped_key().get(itemKey), "a member name");
                        if (itemKey == "object") Check(itemField.value().get_string().get(item.object), "an item's \"object\"");
                        else if (itemKey == "name") Check(itemField.value().get_string().get(item.name), "an item's \"name\"");
                    }
                    // The parser stands at the ',' or ']' after the item: its '}' is the
                    // last byte before that which is not white space.
                    const char* after = nullptr;
                    Check(document.current_location().get(after), "the end of an item");
                    while (after > base && IsSpace(after[-1])) --after;
                    item.end = static_cast<size_t>(after - base);
                    items.push_back(item);
                }
                // After the list the parser stands at the token after its ']'.
                const char* close = nullptr;
                Check(document.current_location().get(close), "the end of the items");
                while (close > base && close[-1] != ']') --close;
                itemsClose = static_cast<size_t>(close - base) - 1;
            }
        }
    }

    IdSet known(ids.size());
    for (std::string_view id : ids) known.Insert(id);
    std::vector<uint8_t> dangling(items.size(), 0);
    size_t found = 0;
    std::string report;
    for (size_t i = 0; i < items.size(); ++i) {
        if (known.Contains(items[i].object)) continue;
        dangling[i] = 1;
        ++found;
        report += "Schema.SystemDimension's item " + std::to_string(i + 1) + " (";
        report.append(items[i].name);
        report += ") refers to an invalid Attribute.\n";
    }
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (command == "scan") return found ? 1 : 0;
    if (found == 0) {
        std::printf("0 dangling items removed.\n");
        return 0;
    }

    const std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure{"cannot create " + temporary + ": " + std::strerror(errno)};
    Output out(fd);
    const std::string_view whole(base, text.size());
    if (found == items.size()) {
        // None left: the list is written anew, empty.
        out.Write(whole.substr(0, itemsOpen));
        out.Write(whole.substr(itemsClose));
    } else {
        const std::string separator = "," + std::string(whole.substr(itemsOpen, items[0].begin - itemsOpen));
        out.Write(whole.substr(0, items[0].begin));
        bool first = true;
        for (size_t i = 0; i < items.size(); ++i) {
            if (dangling[i]) continue;
            if (!first) {
                if (!dangling[i - 1]) out.Write(whole.substr(items[i - 1].end, items[i].begin - items[i - 1].end));
                else out.Write(separator);
            }
            out.Write(whole.substr(items[i].begin, items[i].end - items[i].begin));
            first = false;
        }
        out.Write(whole.substr(items.back().end));
    }
    out.Flush();
    if (::fsync(fd) != 0) throw Failure{std::string("fsync: ") + std::strerror(errno)};
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw Failure{std::string("rename: ") + std::strerror(errno)};
    std::printf("%zu dangling items removed.\n", found);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "scan") != 0 && std::strcmp(argv[1], "fix") != 0)) {
        std::fprintf(stderr, "usage: native_floor scan|fix FILE\n");
        return 2;
    }
    try {
        return Run(argv[1], argv[2]);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "native_floor: %s\n", failure.what.c_str());
        return 2;
    }
}
