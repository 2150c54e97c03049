// What the benchmark runs: repositories built for it, the two scans it compares and the
// repair of what a scan found.
#pragma once

#include "metadata_standin.h"
#include "named_dispatch.h"
#include "vetro_test.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace plov::bench {

// A test log that takes every event and does nothing with it, so that only the scan is
// measured.
class NullTestLog final : public platform::NamedDispatchObject<TestLog> {
public:
    STDMETHODIMP LogEvent(long, BSTR) override { return S_OK; }

protected:
    const std::vector<platform::DispatchMember>& Members() const override;
    HRESULT InvokeMember(DISPID, WORD, const DISPPARAMS&, Variant&) override { return DISP_E_MEMBERNOTFOUND; }
};

// A system dimension of `items` items, one in `danglingEvery` of them dangling (none when
// 0), built in place without a second copy, its object index made before it is measured.
std::shared_ptr<platform::RepositoryStandIn> MakeRepository(size_t items, size_t danglingEvery);

struct ScanOutcome {
    size_t itemsSeen = 0;
    size_t dangling = 0;
    long result = 0;
};

// The plug-in's scan: ITest.Execute as a host calls it, the found errors in `found`.
ScanOutcome ScanWithPlugin(Session* session, TestLog* log, _cHostCollection* found);

// The floor of the scan's specified steps (not of the job): for each item exactly the
// calls those steps prescribe, made directly on the same objects, late-bound members by
// name as the plug-in reaches them: the holder's default member with the position, the
// item's Info and its Type, the item's Info again viewed as an ObjectInfo, its Name,
// Resolve, and one progress event.
ScanOutcome ScanFloor(Session* session, TestLog* log);

// The same calls as the floor through the objects' vtables alone: every DISPID looked up
// once before the walk, so that no call looks up a name; what is left is the stand-in's
// own work and COM's calling convention.
ScanOutcome ScanThroughVtables(Session* session, TestLog* log);

}  // namespace plov::bench
