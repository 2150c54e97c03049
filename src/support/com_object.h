// IUnknown written once. A class derives from ComObject<Interfaces...> (or, counting as
// ApartmentCount says, CountedComObject<ApartmentCount, Interfaces...>) and lists the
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

// How an object counts its references. Most objects may be taken and let go by any thread
// that holds them, and count with interlocked instructions.
class SharedCount {
public:
    long Add() noexcept { return ++m_count; }
    long Drop() noexcept { return --m_count; }
    long Now() const noexcept { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<long> m_count{1};
};

// An object made for one caller's thread and never handed to another apartment (a COM
// caller there gets a proxy, whose count is the proxy's): only that thread counts, so a
// plain number serves. A walk takes and lets go of such objects several times per item.
class ApartmentCount {
public:
    long Add() noexcept { return ++m_count; }
    long Drop() noexcept { return --m_count; }
    long Now() const noexcept { return m_count; }

private:
    long m_count = 1;
};

template <class Count, class... Interfaces>
class CountedComObject : public Interfaces... {
public:
    CountedComObject(const CountedComObject&) = delete;
    CountedComObject& operator=(const CountedComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = FindInterface(iid);
        if (!*object) return E_NOINTERFACE;
        static_cast<IUnknown*>(*object)->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(m_references.Add()); }
    STDMETHODIMP_(ULONG) Release() override {
        long remaining = m_references.Drop();
        if (remaining == 0) delete this;
        return static_cast<ULONG>(remaining);
    }

protected:
    CountedComObject() noexcept { ++ModuleReferences(); }
    virtual ~CountedComObject() { --ModuleReferences(); }

    // Whether the one reference is the maker's own: no caller holds the object.
    bool HeldByMakerAlone() const noexcept { return m_references.Now() == 1; }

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
    Count m_references;
};

template <class... Interfaces>
using ComObject = CountedComObject<SharedCount, Interfaces...>;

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
