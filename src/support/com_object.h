// IUnknown written once. A class derives from ComObject<Interfaces...> and lists the
// interfaces it implements; QueryInterface answers IUnknown, IDispatch (through the first
// listed interface) and each listed interface together with the contract interfaces it
// derives from (declared with PLOV_INTERFACE_BASE).
#pragma once

#include "com_types.h"

#include <atomic>
#include <new>
#include <type_traits>

namespace plov {

// Live objects and server locks of the module this code is linked into.
std::atomic<long>& ModuleReferences() noexcept;

template <class I>
struct InterfaceBase {
    using type = void;
};

#define PLOV_INTERFACE_BASE(Interface, Base) \
    template <>                              \
    struct plov::InterfaceBase<Interface> {  \
        using type = Base;                   \
    };

namespace detail {

template <class I, class Self>
void* FindInChain(Self* self, REFIID iid) noexcept {
    if constexpr (std::is_same_v<I, void> || std::is_same_v<I, IDispatch> || std::is_same_v<I, IUnknown>) {
        return nullptr;
    } else {
        if (iid == __uuidof(I)) return static_cast<I*>(self);
        return FindInChain<typename InterfaceBase<I>::type>(static_cast<I*>(self), iid);
    }
}

template <class First, class... Rest>
struct FirstOf {
    using type = First;
};

}  // namespace detail

template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = FindInterface(iid);
        if (!*object) return E_NOINTERFACE;
        static_cast<IUnknown*>(*object)->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_references); }
    STDMETHODIMP_(ULONG) Release() override {
        long remaining = --m_references;
        if (remaining == 0) delete this;
        return static_cast<ULONG>(remaining);
    }

protected:
    ComObject() noexcept { ++ModuleReferences(); }
    virtual ~ComObject() { --ModuleReferences(); }

    // Whether the one reference is the maker's own: no caller holds the object.
    bool HeldByMakerAlone() const noexcept { return m_references.load(std::memory_order_acquire) == 1; }

    // Classes that answer further interfaces extend the lookup here.
    virtual void* FindInterface(REFIID iid) noexcept {
        using Primary = typename detail::FirstOf<Interfaces...>::type;
        if (iid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<Primary*>(this));
        if constexpr (std::is_base_of_v<IDispatch, Primary>) {
            if (iid == IID_IDispatch) return static_cast<IDispatch*>(static_cast<Primary*>(this));
        }
        void* found = nullptr;
        ((found = found ? found : detail::FindInChain<Interfaces>(static_cast<Interfaces*>(this), iid)), ...);
        return found;
    }

private:
    std::atomic<long> m_references{1};
};

// Makes a new object; the caller owns the one reference it starts with.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return Adopt(new T(std::forward<Args>(args)...));
}

// Makes a new object of T and hands it to a COM caller through iid; a failure of the
// object's construction is the caller's failed creation.
template <class T>
HRESULT CreateObjectFor(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    return Guard([&] { return MakeObject<T>()->QueryInterface(iid, object); });
}

}  // namespace plov
