// The in-memory metadata repository: plain data that tests, the console host and the
// benchmark build, load and inspect. The COM objects that expose it are in
// metadata_standin.h. Texts are StoredText (UTF-8); a repository read from a file keeps
// them in its own arena, and its IDs in one IdTable, built as the file is read.
#pragma once

#include "holder_items.h"
#include "id_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plov::platform {

struct NamedRecord {
    StoredText id;
    StoredText name;
};

// An object stored in the repository.
struct RepositoryObject {
    StoredText id;
    StoredText name;
    long type = 0;
};

// An object whose items are references: the system dimension, or a table whose items
// are columns (reached as ColumnEntry objects).
struct Holder {
    StoredText id;
    StoredText name;
    bool columns = false;
    HolderItems items;
};

struct Repository {
    NamedRecord project;
    NamedRecord schema;
    Holder systemDimension;
    std::vector<Holder> holders;  // further holders, reached by ID
    std::vector<RepositoryObject> objects;

    // Looked up through an index that follows objects being added and removed; an object's
    // ID is not changed in place. Of objects that share an ID, the first.
    const RepositoryObject* FindObject(std::wstring_view id) const;
    template <class Text, std::enable_if_t<std::is_same_v<Text, StoredText>, int> = 0>
    const RepositoryObject* FindObject(const Text& id) const {
        return FindObjectUtf8(id.utf8());
    }
    const RepositoryObject* FindObjectUtf8(std::string_view id) const;
    // The system dimension or one of the further holders; null when there is none.
    Holder* FindHolder(std::wstring_view id);
    const Holder* FindHolder(std::wstring_view id) const;

    // For a reader that builds the repository. Keeps a text with the repository's own.
    StoredText KeepText(std::string_view utf8) { return m_texts.Add(utf8); }
    // For a reader that builds the repository from this text: the repository keeps it, and
    // the texts read from it stay where they are in it.
    void KeepSource(std::unique_ptr<std::string> text) noexcept { m_texts.KeepSource(std::move(text)); }
    // For a reader that reads a part of the file on another thread into a repository of its
    // own (part): part's texts lie where this one's would, and are then taken in here with
    // part's objects (TakeObjectsOf), which this repository must not have yet, and the index
    // part made of them.
    void ShareSourceWith(Repository& part) const noexcept { part.m_texts.ShareSource(m_texts); }
    void TakeObjectsOf(Repository&& part);
    // In the order of the file: indexes the project's, the schema's, the system
    // dimension's ID or (place) that of objects[place], once it is in objects. Gives where
    // the ID was already used, or IdTable::kNone.
    static constexpr uint32_t kProjectPlace = IdTable::kNone - 1, kSchemaPlace = IdTable::kNone - 2,
                              kDimensionPlace = IdTable::kNone - 3;
    uint32_t IndexId(uint32_t place);
    // The same, with the hash of the ID made beforehand (IdTable::Hash).
    uint32_t IndexId(uint32_t place, uint32_t hash);
    // The index's slot for an ID of this hash, asked for ahead of its IndexId (only where
    // the processor has SSE: IdTable::Prefetch).
    void PrefetchIdSlot(uint32_t hash) const noexcept { m_index.Prefetch(hash); }
    // Room in the index for this many IDs, the index emptied.
    void ReserveIds(size_t count) {
        m_index.Reset(count);
        m_uniqueIds = true;
    }

private:
    void IndexObjects() const;
    std::string_view IdAt(uint32_t place) const noexcept;

    // The place of the object found last, copied with the repository as a plain number.
    struct LastFound {
        LastFound() = default;
        LastFound(const LastFound& other) noexcept : place(other.place.load(std::memory_order_relaxed)) {}
        LastFound& operator=(const LastFound& other) noexcept {
            place.store(other.place.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
        std::atomic<uint32_t> place{UINT32_MAX};
    };

    TextArena m_texts;
    mutable IdTable m_index;
    mutable bool m_uniqueIds = true;  // no object's ID is another's
    mutable LastFound m_lastFound;
    // The objects the index was made for; objects added or removed since make it anew.
    mutable const RepositoryObject* m_indexedData = nullptr;
    mutable size_t m_indexedCount = 0;
};

// Builds repositories in a few lines, e.g. five items of which the 2nd and 4th dangle:
//   RepositoryBuilder().Items(5).Dangling({2, 4}).Build()
class RepositoryBuilder {
public:
    RepositoryBuilder();

    // Appends count items to the system dimension, each referring to an object of its
    // own: the item at position n refers to "OBJ-<n>", named "Attribute <n>".
    RepositoryBuilder& Items(size_t count, long type = 12);
    // Appends one item and, unless it is to dangle, the object it refers to.
    RepositoryBuilder& Item(std::wstring objectId, std::wstring name, long type = 12, bool dangling = false);
    // The system dimension items at these 1-based positions refer to objects that are
    // not in the repository.
    RepositoryBuilder& Dangling(std::initializer_list<size_t> positions);
    // Adds a further holder whose count items are columns "<id>-COL-<n>", each an object
    // of the repository with the given type.
    RepositoryBuilder& ColumnHolder(std::wstring id, size_t count, long type = 26);

    Repository Build() const { return m_repository; }

private:
    Repository m_repository;
};

}  // namespace plov::platform
