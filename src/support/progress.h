// ReportProgress: one progress event on the host's log. Writes no trace lines.
#pragma once

#include "com_types.h"

#include "vetro_test.h"

#include <string_view>

namespace plov {

// Calls TestLog.LogEvent with exactly kind and text: 1 when that succeeds, 3 when it
// fails or there is no log (the failure is cleared).
ResultCode ReportProgress(TestLog* log, long kind, std::wstring_view text) noexcept;
// The same with a text that is a BSTR already: it is passed as it is.
ResultCode ReportProgressBstr(TestLog* log, long kind, BSTR text) noexcept;

}  // namespace plov
