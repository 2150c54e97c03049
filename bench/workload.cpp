/*
 * Builds a repository in memory and walks its system dimension either through the plug-in's
 * Execute or through one of two hand-written loops. Both loops take the items and their count from
 * SystemDimensionItems, reach late-bound members through Call and report progress through LogStep.
 * They differ only in how often they look up DISPIDs, so a step changed in one must change in the
 * other for their timings to stay comparable.
 */
#include "workload.h"

#include "decimal_text.h"
#include "host_collection.h"
#include "late_binding.h"
#include "system_dimension_test.h"

#include <string>

namespace plov::bench {

using platform::HostCollectionStandIn;

// The return type is a reference, so the empty list is static and outlives the call.
const std::vector<platform::DispatchMember>& NullTestLog::Members() const {
    static const std::vector<platform::DispatchMember> none;
    return none;
}

std::shared_ptr<platform::RepositoryStandIn> MakeRepository(size_t items, size_t danglingEvery) {
    platform::Repository model;
    model.project = {L"PRJ-1", L"Project"};
    model.schema = {L"SCH-1", L"Schema"};
    model.systemDimension.id = L"SD-1";
    model.systemDimension.name = L"SystemDimension";
    model.objects.reserve(items);
    model.systemDimension.items.reserve(items);
    for (size_t position = 1; position <= items; ++position) {
        const std::wstring number = std::to_wstring(position);
        // Testing danglingEvery first keeps 0 away from the modulo. A dangling item is listed in
        // the dimension but gets no object: with 10 items and danglingEvery 4, items 4 and 8
        // dangle and 8 objects exist.
        const bool dangles = danglingEvery && position % danglingEvery == 0;
        if (!dangles) model.objects.push_back({L"OBJ-" + number, L"Attribute " + number, 12});
        model.systemDimension.items.push_back({L"OBJ-" + number, L"Attribute " + number, 12});
    }
    auto repository = platform::RepositoryStandIn::Make(std::move(model));
    // The result is dropped; OBJ-1 has no object when items is 0 or danglingEvery is 1.
    repository->repository().FindObject(L"OBJ-1");
    return repository;
}

ScanOutcome ScanWithPlugin(Session* session, TestLog* log, _cHostCollection* found) {
    ComPtr<ITest> test;
    Check(CreateSystemDimensionTest(IID_PPV_ARGS(&test)));
    HostCollection* errors = found;
    ResultCode result = rcFailure;
    Check(test->Execute(session, log, &errors, &result));
    long count = 0;
    Check(found->get_Count(&count));
    // itemsSeen stays 0 here. The dangling figure is the collection's whole count, so found should
    // be empty on entry.
    return {0, static_cast<size_t>(count), result};
}

namespace {

DISPID IdOf(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    Check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    return id;
}

Variant Call(IDispatch* object, DISPID id, DISPPARAMS* params) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    Variant result;
    EXCEPINFO exception = {};
    // Passing both flags lets one helper serve methods and property reads.
    Check(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                         params ? params : &none, result.out(), &exception, nullptr));
    return result;
}

Variant CallByName(IDispatch* object, const wchar_t* name) { return Call(object, IdOf(object, name), nullptr); }

ComPtr<IDispatch> SystemDimensionItems(Session* session, long& count) {
    ComPtr<ObjectSource> source;
    ComPtr<Project> project;
    ComPtr<Schema> schema;
    ComPtr<SystemDimensionHolder> holder;
    Check(session->get_ObjectSource(source.GetAddressOf()));
    Check(source->get_Project(project.GetAddressOf()));
    Check(project->get_Schema(schema.GetAddressOf()));
    Check(schema->get_SystemDimension(holder.GetAddressOf()));
    Check(holder->get_Count(&count));
    ComPtr<IDispatch> items;
    Check(holder.As(&items));
    return items;
}

void LogStep(TestLog* log, long step) {
    std::wstring stepText(1, L' ');
    AppendDecimal(stepText, step);
    Bstr text(stepText);
    Check(log->LogEvent(2, text.get()));
}

}  // namespace

ScanOutcome ScanThroughVtables(Session* session, TestLog* log) {
    long count = 0;
    ComPtr<IDispatch> items = SystemDimensionItems(session, count);
    ScanOutcome outcome;
    DISPID infoId = DISPID_UNKNOWN, typeId = DISPID_UNKNOWN;
    for (long position = 1; position <= count; ++position) {
        long argument = position;
        // The variant points at argument, which must therefore outlive the call. Being a copy, it
        // also keeps a write through the reference from changing the loop counter.
        VARIANT byReference = ByRef(argument);
        DISPPARAMS params = {&byReference, nullptr, 1, 0};
        Variant item = Call(items.Get(), DISPID_VALUE, &params);
        // This pointer is borrowed without AddRef, so it is good only while item holds the object.
        IDispatch* itemObject = V_DISPATCH(item.ptr());
        // The first item supplies the DISPIDs for the rest, which relies on all items numbering
        // their members alike.
        if (infoId == DISPID_UNKNOWN) infoId = IdOf(itemObject, L"Info");

        Variant info = Call(itemObject, infoId, nullptr);
        if (typeId == DISPID_UNKNOWN) typeId = IdOf(V_DISPATCH(info.ptr()), L"Type");
        Variant type = Call(V_DISPATCH(info.ptr()), typeId, nullptr);
        Check(VariantChangeType(type.ptr(), type.ptr(), 0, VT_I4));
        ComPtr<ObjectInfo> record;
        // The temporary Variant lives until the end of the full expression, so the object is still
        // held while QueryInterface takes record's own reference.
        Check(V_DISPATCH(Call(itemObject, infoId, nullptr).ptr())->QueryInterface(IID_PPV_ARGS(&record)));
        Bstr name;
        // A failed name read is tolerated and not counted; clearing the thread's error object
        // keeps it from lingering into later calls.
        if (FAILED(record->get_Name(name.out()))) SetErrorInfo(0, nullptr);
        // Any failure code from Resolve counts the item as dangling, and the walk goes on.
        if (FAILED(record->Resolve(127, nullptr, 0, 0))) {
            SetErrorInfo(0, nullptr);
            ++outcome.dangling;
        }
        ++outcome.itemsSeen;
        // Steps run one ahead of the position: 10 items log 2 to 11.
        LogStep(log, position + 1);
    }
    outcome.result = rcSuccess;
    return outcome;
}

ScanOutcome ScanFloor(Session* session, TestLog* log) {
    long count = 0;
    ComPtr<IDispatch> items = SystemDimensionItems(session, count);
    ScanOutcome outcome;
    for (long position = 1; position <= count; ++position) {
        long argument = position;
        VARIANT byReference = ByRef(argument);
        DISPPARAMS params = {&byReference, nullptr, 1, 0};
        Variant item = Call(items.Get(), DISPID_VALUE, &params);
        IDispatch* itemObject = V_DISPATCH(item.ptr());

        // Info, Type and Info again are each looked up by name, so 10 items cost 30 lookups,
        // against two in total in ScanThroughVtables.
        Variant info = CallByName(itemObject, L"Info");
        Variant type = CallByName(V_DISPATCH(info.ptr()), L"Type");
        Check(VariantChangeType(type.ptr(), type.ptr(), 0, VT_I4));
        ComPtr<ObjectInfo> record;
        Check(V_DISPATCH(CallByName(itemObject, L"Info").ptr())->QueryInterface(IID_PPV_ARGS(&record)));
        Bstr name;
        if (FAILED(record->get_Name(name.out()))) SetErrorInfo(0, nullptr);
        if (FAILED(record->Resolve(127, nullptr, 0, 0))) {
            SetErrorInfo(0, nullptr);
            ++outcome.dangling;
        }
        ++outcome.itemsSeen;
        LogStep(log, position + 1);
    }
    // Dangling items do not change the result; they show only in the count.
    outcome.result = rcSuccess;
    return outcome;
}

}  // namespace plov::bench
