// The class registrations saved before the server is registered, and compared with after
// it is unregistered:
//     registry_snapshot save <file>
//     registry_snapshot compare <file>   (status 1, with the differences, when they differ)
#include "failure.h"
#include "registry_snapshot.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    using namespace plov::testing;
    const std::wstring mode = argc == 3 ? argv[1] : L"";
    if (mode != L"save" && mode != L"compare") {
        fwprintf(stderr, L"usage: registry_snapshot save|compare <file>\n");
        return 2;
    }
    try {
        RegistrySnapshot now = SnapshotClassRegistrations();
        if (mode == L"save") {
            SaveSnapshot(now, argv[2]);
            wprintf(L"%u lines saved\n", static_cast<unsigned>(now.size()));
            return 0;
        }
        std::vector<std::wstring> differences = Differences(LoadSnapshot(argv[2]), now);
        for (const std::wstring& line : differences) wprintf(L"%ls\n", line.c_str());
        wprintf(L"%u differences\n", static_cast<unsigned>(differences.size()));
        return differences.empty() ? 0 : 1;
    } catch (...) {
        fwprintf(stderr, L"registry_snapshot: %ls\n", plov::CurrentFailure().description().c_str());
        return 1;
    }
}
