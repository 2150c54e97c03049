// cInvalidReference_Fix: the fix "Remove Invalid Reference". Given the related objects of
// an error it removes the dangling reference from its holder and saves the holder.
#pragma once

#include "automation_object.h"

#include "plov204618.h"

namespace plov {

class cInvalidReference_Fix final : public AutomationObject<_cInvalidReference_Fix, IFix> {
public:
    // _cInvalidReference_Fix
    STDMETHODIMP get_g_oSession(Session** result) override;
    STDMETHODIMP putref_g_oSession(Session** value) override;
    STDMETHODIMP get_g_oObjectSource(ObjectSource** result) override;
    STDMETHODIMP putref_g_oObjectSource(ObjectSource** value) override;
    STDMETHODIMP get_g_oSchema(Schema** result) override;
    STDMETHODIMP putref_g_oSchema(Schema** value) override;
    STDMETHODIMP RemoveInvalidReference(BSTR* sRefObjName, VARIANT* eRefObjType, VARIANT* vTargetObj,
                                        ObjectInfo** oISaveObj, VARIANT* lIndex, ResultCode* result) override;
    STDMETHODIMP GetErrorMsg(BSTR* iMsg, BSTR* result) override;

    // IFix
    STDMETHODIMP get_FixName(BSTR* result) override;
    STDMETHODIMP get_FixDescription(BSTR* result) override;
    STDMETHODIMP Execute(IDispatch* Parameter, IDispatch* Log, HostCollection** RelatedObjects,
                         ResultCode* result) override;

private:
    void SaveHolder(ObjectInfo* holder);

    ComPtr<Session> m_session;            // g_oSession
    ComPtr<ObjectSource> m_objectSource;  // g_oObjectSource
    ComPtr<Schema> m_schema;              // g_oSchema
    ComPtr<Project> m_project;
};

// Creates a new fix answering iid.
HRESULT CreateInvalidReferenceFix(REFIID iid, void** object);

}  // namespace plov
