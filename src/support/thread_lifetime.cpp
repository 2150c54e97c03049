// When the per-thread state lets go of its COM objects.
//
// The services, the registry access object and any object in the language cache belong to
// the thread's apartment; their servers may be unloaded once the apartment is gone, so a
// Release after that point can jump into freed code. The state therefore watches the
// thread's COM initialisation and releases them in the apartment's last CoUninitialize,
// before COM tears the apartment down. A thread that ends without CoUninitialize (or the
// main thread at process exit) leaves them unreleased: by the time thread-local
// destructors run, COM may already have dropped that apartment.
#include "thread_state.h"

#include <objbase.h>

#include <atomic>
#include <new>

namespace vetro {

// Not a ComObject: it must not count as a live object of the module, or the server could
// never say it may be unloaded while any thread that once used the state is alive.
class ApartmentWatch final : public IInitializeSpy {
public:
    explicit ApartmentWatch(ThreadState* state) noexcept : m_state(state) {}
    ApartmentWatch(const ApartmentWatch&) = delete;
    ApartmentWatch& operator=(const ApartmentWatch&) = delete;

    // The state is ending; COM may still hold the watch for a while.
    void Forget() noexcept { m_state = nullptr; }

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
        if (apartmentReferences == 1 && m_state) m_state->ReleaseApartmentObjects();
        return S_OK;
    }
    STDMETHODIMP PostUninitialize(DWORD) override { return S_OK; }

private:
    ~ApartmentWatch() = default;

    ThreadState* m_state;
    std::atomic<long> m_references{1};
};

namespace {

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

}  // namespace

ThreadState::ThreadState() noexcept {
    ComPtr<ApartmentWatch> watch = Adopt(new (std::nothrow) ApartmentWatch(this));
    if (!watch) return;
    // The cookie is not kept: the watch stays registered for the life of the thread and
    // COM releases it when the thread ends.
    ULARGE_INTEGER cookie;
    if (SUCCEEDED(CoRegisterInitializeSpy(watch.Get(), &cookie))) m_apartmentWatch = std::move(watch);
}

ThreadState::~ThreadState() {
    if (m_apartmentWatch) m_apartmentWatch->Forget();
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

}  // namespace vetro
