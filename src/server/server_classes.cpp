/*
 * Builds the class table on first use and answers CLSID lookups from it by linear search. Lookups
 * return pointers into the table itself, which hold because it is a const static that is not
 * resized after it is built.
 */
#include "server_classes.h"

#include "invalid_reference_fix.h"
#include "system_dimension_test.h"
#include "test_collection.h"

namespace plov::server {

const std::vector<ServerClass>& ServerClasses() {
    static const std::vector<ServerClass> classes = {
        {L"cPLOV204618_TestCollection", CLSID_cPLOV204618_TestCollection, IID__cPLOV204618_TestCollection,
         CreateTestCollection},
        {L"cInvalidReference_Fix", CLSID_cInvalidReference_Fix, IID__cInvalidReference_Fix, CreateInvalidReferenceFix},
        {L"cSystemDimension_Test", CLSID_cSystemDimension_Test, IID__cSystemDimension_Test, CreateSystemDimensionTest},
    };
    return classes;
}

const ServerClass* FindServerClass(REFCLSID clsid) {
    for (const ServerClass& entry : ServerClasses()) {
        if (entry.clsid == clsid) return &entry;
    }
    return nullptr;
}

// For the entry named cInvalidReference_Fix this gives PLOV204618.cInvalidReference_Fix.
std::wstring ProgIdOf(const ServerClass& entry) { return std::wstring(L"PLOV204618.") + entry.name; }

}  // namespace plov::server
