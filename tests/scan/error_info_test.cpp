// Error information a holder leaves behind when an item cannot be fetched: the scan skips
// the item and clears it, so a host that asks after a successful Execute finds none (and a
// later failure's text cannot pick it up). A fetch that fails as a call has its error
// information taken into the failure; one that gives a value that is no object leaves it
// where the holder put it.
#include "scan_fixture.h"

#include "late_binding.h"

#include <gmock/gmock.h>

namespace plov::testing {
namespace {

// Sets error information for this thread, as a component does before it fails.
void LeaveErrorInfo(const wchar_t* description) {
    ComPtr<ICreateErrorInfo> creator;
    Check(CreateErrorInfo(creator.GetAddressOf()));
    creator->SetDescription(const_cast<wchar_t*>(description));
    ComPtr<IErrorInfo> info;
    Check(creator.As(&info));
    SetErrorInfo(0, info.Get());
}

// IDispatch of an object reached early-bound only.
template <class I>
class EarlyBound : public ComObject<I> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return count ? S_OK : E_POINTER;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// How the fetch of the one item fails, error information set either way.
enum class FetchFailure {
    Exception,    // DISP_E_EXCEPTION, with the exception the caller asked for
    NotAnObject,  // success, with a value that is no object
};

// The repository's system dimension, except that fetching the item at one position fails.
class ErrorSettingHolder final : public ComObject<SystemDimensionHolder, ObjectInfo> {
public:
    ErrorSettingHolder(ComPtr<SystemDimensionHolder> holder, long failingPosition, FetchFailure failure)
        : m_holder(std::move(holder)), m_failingPosition(failingPosition), m_failure(failure) {
        Check(m_holder.As(&m_info));
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override { return m_holder->GetTypeInfoCount(count); }
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return m_holder->GetTypeInfo(index, locale, info);
    }
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        return m_holder->GetIDsOfNames(iid, names, count, locale, ids);
    }
    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override {
        if (member == DISPID_VALUE && params && params->cArgs == 1 && ToLong(params->rgvarg[0]) == m_failingPosition) {
            LeaveErrorInfo(L"The item cannot be fetched");
            if (m_failure == FetchFailure::NotAnObject) {
                if (result) {
                    V_VT(result) = VT_I4;
                    V_I4(result) = 7;
                }
                return S_OK;
            }
            if (exception) {
                *exception = {};
                exception->scode = E_FAIL;
                exception->bstrDescription = SysAllocString(L"The item cannot be fetched");
            }
            return DISP_E_EXCEPTION;
        }
        return m_holder->Invoke(member, iid, locale, flags, params, result, exception, argumentError);
    }
    STDMETHODIMP get_Count(long* result) override { return m_holder->get_Count(result); }
    STDMETHODIMP get_ID(BSTR* result) override { return m_info->get_ID(result); }
    STDMETHODIMP get_Name(BSTR* result) override { return m_info->get_Name(result); }
    STDMETHODIMP Resolve(long flags, ResolveContext* context, long zero1, long zero2) override {
        return m_info->Resolve(flags, context, zero1, zero2);
    }

private:
    ComPtr<SystemDimensionHolder> m_holder;
    ComPtr<ObjectInfo> m_info;
    long m_failingPosition;
    FetchFailure m_failure;
};

// The chain the test reads from the session down to the schema, ending in that holder.
class HolderSchema final : public EarlyBound<Schema> {
public:
    explicit HolderSchema(ComPtr<SystemDimensionHolder> holder) : m_holder(std::move(holder)) {}
    STDMETHODIMP get_SystemDimension(SystemDimensionHolder** result) override {
        return m_holder.CopyTo(result);
    }

private:
    ComPtr<SystemDimensionHolder> m_holder;
};

class SchemaProject final : public EarlyBound<Project> {
public:
    explicit SchemaProject(ComPtr<Schema> schema) : m_schema(std::move(schema)) {}
    STDMETHODIMP get_Schema(Schema** result) override { return m_schema.CopyTo(result); }

private:
    ComPtr<Schema> m_schema;
};

class ProjectSource final : public EarlyBound<ObjectSource> {
public:
    explicit ProjectSource(ComPtr<Project> project) : m_project(std::move(project)) {}
    STDMETHODIMP get_Project(Project** result) override { return m_project.CopyTo(result); }
    STDMETHODIMP get_Schema(Schema** result) override { return m_project->get_Schema(result); }
    STDMETHODIMP SaveObject(ObjectInfo*, SaveOptions*, long, ResolveContext*, long, long, ObjectInfo**) override {
        return E_NOTIMPL;
    }

private:
    ComPtr<Project> m_project;
};

class SourceSession final : public EarlyBound<Session> {
public:
    explicit SourceSession(ComPtr<ObjectSource> source) : m_source(std::move(source)) {}
    STDMETHODIMP get_ObjectSource(ObjectSource** result) override { return m_source.CopyTo(result); }

private:
    ComPtr<ObjectSource> m_source;
};

ComPtr<Session> SessionWithHolder(Session* repositorySession, long failingPosition, FetchFailure failure) {
    ComPtr<ObjectSource> source;
    ComPtr<Project> project;
    ComPtr<Schema> schema;
    ComPtr<SystemDimensionHolder> holder;
    Check(repositorySession->get_ObjectSource(source.GetAddressOf()));
    Check(source->get_Project(project.GetAddressOf()));
    Check(project->get_Schema(schema.GetAddressOf()));
    Check(schema->get_SystemDimension(holder.GetAddressOf()));
    ComPtr<SystemDimensionHolder> failing = MakeObject<ErrorSettingHolder>(holder, failingPosition, failure);
    ComPtr<Project> wrappedProject = MakeObject<SchemaProject>(MakeObject<HolderSchema>(failing));
    return MakeObject<SourceSession>(MakeObject<ProjectSource>(wrappedProject));
}

TEST_F(ScanTest, AFetchThatFailsWithErrorInformationLeavesNoneAfterASuccessfulExecute) {
    const std::pair<const char*, FetchFailure> cases[] = {
        {"an exception", FetchFailure::Exception},
        {"a value that is no object", FetchFailure::NotAnObject},
    };
    for (const auto& [label, failure] : cases) {
        SCOPED_TRACE(label);
        // No item dangles: the clearing after a Resolve that fails would hide what is left.
        Open(platform::RepositoryBuilder().Items(3).Build());
        ComPtr<Session> failingSession = SessionWithHolder(session.Get(), 2, failure);
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(Execute(failingSession.Get()), rcSuccess);
        ComPtr<IErrorInfo> left;
        EXPECT_EQ(GetErrorInfo(0, left.GetAddressOf()), S_FALSE);
        EXPECT_EQ(left, nullptr);
        // Item 2 was skipped: three steps, the frame's first and one per fetched item.
        long step = 0;
        test->get_g_lCurrentStep(&step);
        EXPECT_EQ(step, 3);
        EXPECT_THAT(found->entries(), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace plov::testing
