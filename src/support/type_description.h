// Owners of the descriptions an ITypeInfo lends out: TYPEATTR and FUNCDESC, each given
// back to its type information once.
#pragma once

#include "com_types.h"
#include "failure.h"

namespace plov {

// Holds the TYPEATTR from construction to destruction. The ITypeInfo pointer is borrowed without
// AddRef, so the caller must keep that object alive for longer than this one.
class TypeAttributes {
public:
    explicit TypeAttributes(ITypeInfo* info) : m_info(info) { Check(info->GetTypeAttr(&m_attributes)); }
    TypeAttributes(const TypeAttributes&) = delete;
    TypeAttributes& operator=(const TypeAttributes&) = delete;
    ~TypeAttributes() { m_info->ReleaseTypeAttr(m_attributes); }
    const TYPEATTR* operator->() const noexcept { return m_attributes; }

private:
    ITypeInfo* m_info;
    TYPEATTR* m_attributes = nullptr;
};

// Can be loaded repeatedly. A pointer from get() is null before the first Load and dies with the
// next one. The ITypeInfo is borrowed here too.
class FunctionDescription {
public:
    FunctionDescription() = default;
    FunctionDescription(const FunctionDescription&) = delete;
    FunctionDescription& operator=(const FunctionDescription&) = delete;
    ~FunctionDescription() { reset(); }

    void Load(ITypeInfo* info, UINT index) {
        // The earlier description goes back first, while m_info still names the type information
        // that lent it.
        reset();
        Check(info->GetFuncDesc(index, &m_function));
        m_info = info;
    }
    const FUNCDESC* get() const noexcept { return m_function; }

private:
    void reset() noexcept {
        if (m_function) m_info->ReleaseFuncDesc(m_function);
        m_function = nullptr;
    }

    ITypeInfo* m_info = nullptr;
    FUNCDESC* m_function = nullptr;
};

}  // namespace plov
