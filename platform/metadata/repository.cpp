#include "repository.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace plov::platform {

// The three values just below IdTable::kNone mark the IDs that are not objects. Another place must
// lie within objects, as it is not checked here.
std::string_view Repository::IdAt(uint32_t place) const noexcept {
    switch (place) {
    case kProjectPlace: return project.id.utf8();
    case kSchemaPlace: return schema.id.utf8();
    case kDimensionPlace: return systemDimension.id.utf8();
    default: return objects[place].id.utf8();
    }
}

uint32_t Repository::IndexId(uint32_t place) { return IndexId(place, IdTable::Hash(IdAt(place))); }

uint32_t Repository::IndexId(uint32_t place, uint32_t hash) {
    const uint32_t first = m_index.AddHashed(IdAt(place), hash, place, [this](uint32_t at) { return IdAt(at); });
    if (first != IdTable::kNone) m_uniqueIds = false;
    // Noting the array and count after each ID keeps the index current while objects are being
    // added. Otherwise the next lookup would rebuild it from objects alone, without the project,
    // schema and dimension IDs.
    m_indexedData = objects.data();
    m_indexedCount = objects.size();
    return first;
}

void Repository::IndexObjects() const {
    m_index.Reset(objects.size());
    auto idOf = [this](uint32_t at) { return objects[at].id.utf8(); };
    // An ID met again keeps the first object that has it.
    m_uniqueIds = true;
    for (size_t place = 0; place < objects.size(); ++place) {
        if (m_index.Add(objects[place].id.utf8(), static_cast<uint32_t>(place), idOf) != IdTable::kNone) m_uniqueIds = false;
    }
    m_indexedData = objects.data();
    m_indexedCount = objects.size();
}

void Repository::TakeObjectsOf(Repository&& part) {
    objects = std::move(part.objects);
    m_texts.TakeIn(std::move(part.m_texts));
    // The index part made of its objects' IDs, places and all, is theirs here.
    m_index = std::move(part.m_index);
    m_uniqueIds = part.m_uniqueIds;
    m_indexedData = part.m_indexedData;
    m_indexedCount = part.m_indexedCount;
}

const RepositoryObject* Repository::FindObjectUtf8(std::string_view id) const {
    // A copied repository holds its objects at another address, so its first lookup indexes them
    // anew.
    if (m_indexedData != objects.data() || m_indexedCount != objects.size() || m_index.empty()) IndexObjects();
    // A holder's items mostly refer to objects in the order the objects are listed: the
    // object after the one found last is tried first, a look at the next entry rather than
    // at a far place of the index. Only while no ID repeats, so that it is the one object of
    // its ID.
    if (m_uniqueIds) {
        // Before the first find the place is UINT32_MAX, and adding 1 wraps to 0, so objects[0] is
        // tried. The place may be out of date once objects has changed, hence the bounds and ID
        // checks.
        const uint32_t next = m_lastFound.place.load(std::memory_order_relaxed) + 1;
        if (next < objects.size() && objects[next].id.utf8() == id) {
            m_lastFound.place.store(next, std::memory_order_relaxed);
            return &objects[next];
        }
    }
    const uint32_t place = m_index.Find(id, [this](uint32_t at) { return IdAt(at); });
    // The project, the schema and the system dimension are indexed beside the objects of a
    // repository read from a file; they are not objects.
    if (place >= objects.size()) return nullptr;
    m_lastFound.place.store(place, std::memory_order_relaxed);
    return &objects[place];
}

const RepositoryObject* Repository::FindObject(std::wstring_view id) const {
    char buffer[64];
    // An ID of up to 64 ASCII characters is narrowed on the stack, since ASCII reads the same in
    // UTF-8; others are converted through a StoredText.
    if (id.size() <= sizeof buffer &&
        std::all_of(id.begin(), id.end(), [](wchar_t c) { return static_cast<char16_t>(c) < 0x80; })) {
        std::transform(id.begin(), id.end(), buffer, [](wchar_t c) { return static_cast<char>(c); });
        return FindObjectUtf8(std::string_view(buffer, id.size()));
    }
    const StoredText text(id);
    return FindObjectUtf8(text.utf8());
}

Holder* Repository::FindHolder(std::wstring_view id) {
    return const_cast<Holder*>(static_cast<const Repository*>(this)->FindHolder(id));
}

const Holder* Repository::FindHolder(std::wstring_view id) const {
    if (systemDimension.id == id) return &systemDimension;
    auto found = std::find_if(holders.begin(), holders.end(), [&](const Holder& holder) { return holder.id == id; });
    return found == holders.end() ? nullptr : &*found;
}

RepositoryBuilder::RepositoryBuilder() {
    m_repository.project = {L"PRJ-1", L"Project"};
    m_repository.schema = {L"SCH-1", L"Schema"};
    m_repository.systemDimension.id = L"SD-1";
    m_repository.systemDimension.name = L"SystemDimension";
}

RepositoryBuilder& RepositoryBuilder::Items(size_t count, long type) {
    for (size_t i = 0; i < count; ++i) {
        // Numbering goes on from the items already there: Items(2) after Items(5) adds OBJ-6 and
        // OBJ-7.
        std::wstring number = std::to_wstring(m_repository.systemDimension.items.size() + 1);
        Item(L"OBJ-" + number, L"Attribute " + number, type);
    }
    return *this;
}

RepositoryBuilder& RepositoryBuilder::Item(std::wstring objectId, std::wstring name, long type, bool dangling) {
    if (!dangling) m_repository.objects.push_back({objectId, name, type});
    m_repository.systemDimension.items.push_back({std::move(objectId), std::move(name), type});
    return *this;
}

RepositoryBuilder& RepositoryBuilder::Dangling(std::initializer_list<size_t> positions) {
    auto& items = m_repository.systemDimension.items;
    auto& objects = m_repository.objects;
    for (size_t position : positions) {
        if (position < 1 || position > items.size()) throw std::out_of_range("no system dimension item at that position");
        const StoredText& id = items[position - 1].objectId;
        // Every object with this ID goes, so other items that share it dangle too. The item itself
        // stays, so later positions do not shift and the reference id remains valid.
        objects.erase(std::remove_if(objects.begin(), objects.end(), [&](const RepositoryObject& object) { return object.id == id; }),
                      objects.end());
    }
    return *this;
}

RepositoryBuilder& RepositoryBuilder::ColumnHolder(std::wstring id, size_t count, long type) {
    Holder holder;
    holder.id = std::move(id);
    holder.name = holder.id;
    holder.columns = true;
    for (size_t n = 1; n <= count; ++n) {
        std::wstring columnId = holder.id.wide() + L"-COL-" + std::to_wstring(n);
        std::wstring name = L"Column " + std::to_wstring(n);
        // The object is given copies, because the item then takes both texts by move.
        m_repository.objects.push_back({columnId, name, type});
        holder.items.push_back({std::move(columnId), std::move(name), type});
    }
    m_repository.holders.push_back(std::move(holder));
    return *this;
}

}  // namespace plov::platform
