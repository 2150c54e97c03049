#include "server_classes.h"

#include "plov204618.h"

#include <stdexcept>

namespace vetro {

// The creators of the class folders linked into this server.
HRESULT CreateTestCollection(REFIID iid, void** object);
HRESULT CreateInvalidReferenceFix(REFIID iid, void** object);
HRESULT CreateSystemDimensionTest(REFIID iid, void** object);

namespace server {

namespace {

const typelib::ClassLayout& LayoutOf(REFCLSID clsid) {
    for (const typelib::ClassLayout& layout : typelib::Classes()) {
        if (layout.clsid == clsid) return layout;
    }
    throw std::logic_error("class missing from the type library table");
}

}  // namespace

const std::vector<ServerClass>& ServerClasses() {
    static const std::vector<ServerClass> classes = {
#ifdef PLOV_WITH_TEST_COLLECTION
        {LayoutOf(CLSID_cPLOV204618_TestCollection), CreateTestCollection},
#endif
#ifdef PLOV_WITH_INVALID_REFERENCE_FIX
        {LayoutOf(CLSID_cInvalidReference_Fix), CreateInvalidReferenceFix},
#endif
#ifdef PLOV_WITH_SYSTEM_DIMENSION_TEST
        {LayoutOf(CLSID_cSystemDimension_Test), CreateSystemDimensionTest},
#endif
    };
    return classes;
}

const ServerClass* FindServerClass(REFCLSID clsid) {
    for (const ServerClass& entry : ServerClasses()) {
        if (entry.layout.clsid == clsid) return &entry;
    }
    return nullptr;
}

}  // namespace server
}  // namespace vetro
