// Every object VetroStandIns.dll makes, in the order made, with the thread that asked for
// it and that thread's apartment, so that a program running many apartments can see which
// apartment each served object was made in. Kept for the life of the process; safe to use
// from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace plov::standin_server {

// Notes one object of the named class, made by the calling thread.
void RecordCreation(const wchar_t* className);

size_t CreationCount();
// "<class> <thread ID> <apartment>", the apartment one of "STA", "MAINSTA", "MTA", "NA",
// or "none" for a thread outside COM; index from 0.
std::wstring CreationAt(size_t index);

}  // namespace plov::standin_server
