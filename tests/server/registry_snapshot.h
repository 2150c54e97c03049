// The class registrations of the machine (HKEY_CLASSES_ROOT's two sources) as a set of
// lines, one per key and one per value, to see what a registration adds or leaves behind.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace plov::testing {

// Lines "<root>\<key path>" and "<root>\<key path>\[<value name>]=<type>:<data>",
// root "HKLM" or "HKCU" (their Software\Classes).
using RegistrySnapshot = std::set<std::wstring>;

RegistrySnapshot SnapshotClassRegistrations();

void SaveSnapshot(const RegistrySnapshot& snapshot, const std::wstring& path);
RegistrySnapshot LoadSnapshot(const std::wstring& path);

// The lines of after that before lacks ("+ line") and the lines of before that after
// lacks ("- line").
std::vector<std::wstring> Differences(const RegistrySnapshot& before, const RegistrySnapshot& after);

}  // namespace plov::testing
