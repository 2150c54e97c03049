// The worker mode of vetro.exe (worker_protocol.h): the files a run of many hands it, run
// one after another in this process, each as a run of that file alone would run it, on a
// thread and in an apartment of its own (the plug-in's module state is per apartment).
#pragma once

#include <string>
#include <vector>

namespace plov::vetro {

// arguments: those after "--worker". Returns the process's exit status: 0 when its
// requests ended, 2 when they could not be read or its answers could not be written.
int RunWorker(const std::vector<std::wstring>& arguments);

}  // namespace plov::vetro
