// The in-memory metadata repository: plain data that tests, the console host and the
// benchmark build, load and inspect. The COM objects that expose it are in
// metadata_standin.h.
#pragma once

#include "holder_items.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vetro::platform {

struct NamedRecord {
    std::wstring id;
    std::wstring name;
};

// An object stored in the repository.
struct RepositoryObject {
    std::wstring id;
    std::wstring name;
    long type = 0;
};

// An object whose items are references: the system dimension, or a table whose items
// are columns (reached as ColumnEntry objects).
struct Holder {
    std::wstring id;
    std::wstring name;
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
    // ID is not changed in place.
    const RepositoryObject* FindObject(std::wstring_view id) const;
    // The system dimension or one of the further holders; null when there is none.
    Holder* FindHolder(const std::wstring& id);
    const Holder* FindHolder(const std::wstring& id) const;

private:
    void IndexObjects() const;

    // Open addressing with linear probing: a slot holds the object's place + 1 (0: empty)
    // and its ID's hash, so a lookup in a large repository touches the slot and the one
    // object it names, and most probes compare no text.
    struct IndexSlot {
        uint32_t hash = 0;
        uint32_t placePlusOne = 0;
    };
    mutable std::vector<IndexSlot> m_objectIndex;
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

}  // namespace vetro::platform
