// The enumerator a collection stand-in hands out through _NewEnum.
#pragma once

#include "com_object.h"
#include "live_objects.h"
#include "standin_support.h"

#include <algorithm>
#include <vector>

namespace plov::platform {

// Walks a snapshot of the items taken when the enumerator was made.
class VariantEnumerator final : public ComObject<IEnumVARIANT>, public LiveStandIn {
public:
    // next must not exceed the number of items; Skip subtracts on that basis.
    explicit VariantEnumerator(std::vector<Variant> items, size_t next = 0)
        : m_items(std::move(items)), m_next(next) {}

    STDMETHODIMP Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        // Without fetched, a caller asking for several items could not tell how many it got.
        if (!items || (count > 1 && !fetched)) return E_POINTER;
        ULONG done = 0;
        for (; done < count && m_next < m_items.size(); ++done, ++m_next) {
            // The caller's slots may hold garbage, and VariantCopy clears its target first, so
            // each is made empty beforehand.
            VariantInit(&items[done]);
            HRESULT hr = VariantCopy(&items[done], const_cast<VARIANT*>(&m_items[m_next].get()));
            if (FAILED(hr)) {
                // A failed call hands out nothing, so the copies already made are released.
                for (ULONG i = 0; i < done; ++i) VariantClear(&items[i]);
                if (fetched) *fetched = 0;
                return hr;
            }
        }
        if (fetched) *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        size_t left = m_items.size() - m_next;
        // Capped at the end: with 3 items and m_next at 1, Skip(5) stops at 3 and gives S_FALSE.
        m_next += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_next = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumVARIANT** copy) override {
        if (!copy) return E_POINTER;
        *copy = nullptr;
        // The clone starts at the same position with its own items, so the two then advance
        // independently.
        return Guard([&] { *copy = MakeObject<VariantEnumerator>(m_items, m_next).Detach(); });
    }

private:
    std::vector<Variant> m_items;
    size_t m_next;
};

}  // namespace plov::platform
