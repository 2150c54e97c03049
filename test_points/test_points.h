// Named points of a run where a test may stop the process, hold it for a while or make a
// write fail, so that every window of a save can be tried. Set only by tests, through the
// environment variable VETRO_TEST_POINT, one plan or several separated by commas:
//   crash:<point>[:<n>]   ends the process (exit status 99) the n-th time (default 1) the point is reached
//   powercut:<point>[:<n>] as crash, the journal first cut back to its last flushed length, as
//                         the disk would hold it after a power loss
//   pause:<point>:<ms>    waits there, each time
//   tell:<point>          writes "vetro test point: <point>" on standard error there, each time
//                         (for a harness that watches the run from outside)
//   diskfull:<point>[:<n>] the write at the point fails as on a full disk, the n-th time
//   set:<setting>:<n>     a setting of the run is n (rewrite-after: changes saved between rewrites;
//                         archive-above: the journal's bytes beyond which it is archived;
//                         max-file-bytes: the most a rewrite may give the file;
//                         memory-budget: the MiB the files run at once may take in all;
//                         workers-allowed: how many worker processes may start, later
//                         ones failing as when the system has no room for another;
//                         replace-wait: the ms a replace waits for readers to close the file)
// A plan ending in @FILE holds only in the run of the repository whose file name is FILE.
// Points: rewrite (the write of a staged file fails), replace (the rename of a replace fails), journal-half (a journal line half written), saved (a save on disk, before the
// plug-in hears of it), rewrite-half, before-replace, replaced (inside the replace, just after the rename),
// after-replace, scan (a scan begins: the repository is loaded), after-scan, archive-staged (the journal's archive written, not yet renamed),
// archive-written (renamed), archive-cut (the journal cut, its head not yet written),
// before-rewrite, journal (the write of a journal line), end (the run's last step), read (a
// repository file open to be read whole).
#pragma once

#include <string>

namespace plov {

// For tests inside a process: the plan as VETRO_TEST_POINT would give it; "" for none.
void PlanTestPoint(const std::string& setting);

// The repository the process runs now, for the plans made for one file.
void SetTestPointFile(const std::wstring& repositoryPath);

// Crashes or pauses as the test asked.
void ReachPoint(const char* point) noexcept;
// True when the test asked this write to fail as on a full disk.
bool WriteFailsAt(const char* point) noexcept;
// True when the test asked the process to end at this point (for points where the
// caller does something first, as half a write).
bool CrashesAt(const char* point) noexcept;
[[noreturn]] void CrashNow() noexcept;
// True when the test asked for a power cut at this point.
bool PowerCutAt(const char* point) noexcept;
// The value a test gave the setting, or the program's own.
unsigned long TestSetting(const char* setting, unsigned long value) noexcept;

}  // namespace plov
