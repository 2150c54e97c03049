// Where each thread's state lives, and when it lets go of its COM objects.
//
// The services, the registry access object and any object in the language cache belong to
// the thread's apartment; their servers may be unloaded once the apartment is gone, so a
// Release after that point can jump into freed code. The state therefore watches the
// thread's COM initialisation and releases them in the apartment's last CoUninitialize,
// before COM tears the apartment down. A thread that ends without CoUninitialize (or the
// main thread at process exit) leaves them unreleased: by the time the state ends, COM
// may already have dropped that apartment.
//
// The state is not a C++ thread_local object. With this runtime, the storage of such an
// object is freed at the thread's end before its destructor runs, so the destructor would
// write into memory that another thread may already be using. Instead the state is made
// on the heap, found through a Windows TLS slot (valid throughout the thread's end) and
// owned by its watch, which COM releases when the thread ends, after it has torn down the
// thread's apartment.
//
// The module stays loaded for the rest of the process once any thread has state: COM
// calls each thread's watch for as long as that thread lives. Unloading it at the end of
// a thread, which COM does to an in-process server whose DllCanUnloadNow says yes, would
// also run the module's own ending inside that thread's end, where its runtime waits
// forever.
#include "thread_state.h"

#include <objbase.h>

#include <atomic>
#include <memory>
#include <new>

namespace plov {

namespace {

DWORD StateSlot() {
    static const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) throw std::bad_alloc();
    return slot;
}

void KeepModuleLoaded() noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &module);
}

// Not a ComObject: it must not count as a live object of the module, or the server could
// never say it may be unloaded while any thread that once used the state is alive.
class ApartmentWatch final : public IInitializeSpy {
public:
    ApartmentWatch(std::unique_ptr<ThreadState> state, DWORD slot) noexcept : m_state(std::move(state)), m_slot(slot) {}
    ApartmentWatch(const ApartmentWatch&) = delete;
    ApartmentWatch& operator=(const ApartmentWatch&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IInitializeSpy) {
            *object = static_cast<IInitializeSpy*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_references); }
    STDMETHODIMP_(ULONG) Release() override {
        long remaining = --m_references;
        if (remaining == 0) delete this;
        return static_cast<ULONG>(remaining);
    }

    STDMETHODIMP PreInitialize(DWORD, DWORD) override { return S_OK; }
    STDMETHODIMP PostInitialize(HRESULT result, DWORD, DWORD) override { return result; }
    STDMETHODIMP PreUninitialize(DWORD apartmentReferences) override {
        if (apartmentReferences == 1) m_state->ReleaseApartmentObjects();
        return S_OK;
    }
    STDMETHODIMP PostUninitialize(DWORD) override { return S_OK; }

private:
    // The last reference goes as the thread ends: so does its state.
    ~ApartmentWatch() {
        if (TlsGetValue(m_slot) == m_state.get()) TlsSetValue(m_slot, nullptr);
    }

    std::unique_ptr<ThreadState> m_state;
    DWORD m_slot;
    std::atomic<long> m_references{1};
};

// Plain data survives the apartment; anything that may hold an interface pointer does not.
bool HoldsOnlyData(const Variant& value) noexcept {
    switch (value.vt()) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_ERROR: case VT_BOOL: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

ThreadState& MakeThreadState(DWORD slot) {
    KeepModuleLoaded();
    auto owned = std::make_unique<ThreadState>();
    ThreadState& state = *owned;
    if (!TlsSetValue(slot, &state)) throw std::bad_alloc();
    ComPtr<ApartmentWatch> watch = Adopt(new (std::nothrow) ApartmentWatch(std::move(owned), slot));
    // The cookie is not kept: the watch stays registered for the life of the thread and COM
    // releases it, and with it the state, when the thread ends.
    ULARGE_INTEGER cookie;
    if (!watch || FAILED(CoRegisterInitializeSpy(watch.Get(), &cookie))) {
        // Unwatched, the state is kept (never ended) rather than lost while in use.
        if (watch) watch.Detach();
        else owned.release();
    }
    return state;
}

}  // namespace

ThreadState& CurrentThread() {
    DWORD slot = StateSlot();
    if (auto* state = static_cast<ThreadState*>(TlsGetValue(slot))) return *state;
    return MakeThreadState(slot);
}

ThreadState::~ThreadState() {
    // Whatever is still held here outlived its apartment: abandon it rather than release it.
    loggingService.Detach();
    messagingService.Detach();
    registryAccess.Detach();
    for (Variant& value : languageCache.values) {
        if (!HoldsOnlyData(value)) VariantInit(value.ptr());
    }
}

void ThreadState::ReleaseApartmentObjects() noexcept {
    // Taken out first, so that code run by a Release finds the state already empty.
    ComPtr<ILoggingService> logging = std::move(loggingService);
    ComPtr<IMessagingService> messaging = std::move(messagingService);
    ComPtr<IRegistryAccess> registry = std::move(registryAccess);
    for (int slot = 0; slot < LanguagePropertyCache::kSlots; ++slot) {
        if (HoldsOnlyData(languageCache.values[slot])) continue;
        Variant objects = std::move(languageCache.values[slot]);
        languageCache.loaded[slot] = VARIANT_FALSE;
    }
}

}  // namespace plov
