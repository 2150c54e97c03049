#include "repository.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace vetro::platform {

namespace {

uint32_t HashOf(std::wstring_view id) noexcept {
    return static_cast<uint32_t>(std::hash<std::wstring_view>{}(id));
}

}  // namespace

void Repository::IndexObjects() const {
    size_t capacity = 16;
    while (capacity < objects.size() * 2) capacity *= 2;
    m_objectIndex.assign(capacity, IndexSlot());
    const size_t mask = capacity - 1;
    for (size_t place = 0; place < objects.size(); ++place) {
        const uint32_t hash = HashOf(objects[place].id);
        size_t slot = hash & mask;
        // An ID met again keeps the first object that has it.
        bool known = false;
        for (; m_objectIndex[slot].placePlusOne; slot = (slot + 1) & mask) {
            const IndexSlot& taken = m_objectIndex[slot];
            if (taken.hash == hash && objects[taken.placePlusOne - 1].id == objects[place].id) {
                known = true;
                break;
            }
        }
        if (!known) m_objectIndex[slot] = {hash, static_cast<uint32_t>(place + 1)};
    }
    m_indexedData = objects.data();
    m_indexedCount = objects.size();
}

const RepositoryObject* Repository::FindObject(std::wstring_view id) const {
    if (m_indexedData != objects.data() || m_indexedCount != objects.size() || m_objectIndex.empty()) IndexObjects();
    const uint32_t hash = HashOf(id);
    const size_t mask = m_objectIndex.size() - 1;
    for (size_t slot = hash & mask; m_objectIndex[slot].placePlusOne; slot = (slot + 1) & mask) {
        const IndexSlot& taken = m_objectIndex[slot];
        if (taken.hash != hash) continue;
        const RepositoryObject& object = objects[taken.placePlusOne - 1];
        if (object.id == id) return &object;
    }
    return nullptr;
}

Holder* Repository::FindHolder(const std::wstring& id) {
    return const_cast<Holder*>(static_cast<const Repository*>(this)->FindHolder(id));
}

const Holder* Repository::FindHolder(const std::wstring& id) const {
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
        const std::wstring& id = items[position - 1].objectId;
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
        std::wstring columnId = holder.id + L"-COL-" + std::to_wstring(n);
        std::wstring name = L"Column " + std::to_wstring(n);
        m_repository.objects.push_back({columnId, name, type});
        holder.items.push_back({std::move(columnId), std::move(name), type});
    }
    m_repository.holders.push_back(std::move(holder));
    return *this;
}

}  // namespace vetro::platform
