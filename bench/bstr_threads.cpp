// How the system's string allocator scales over threads: each thread makes and frees one
// BSTR of an item's name per item, as the scan's read of an item's Name does, with about
// a microsecond of other work between (an item's walk), and the same loop without the
// string. With the allocator out of the way, eight threads on eight processors take what
// one takes; what they take beyond that is what the allocator's lock costs them.
//
//     bstr_threads [--items N] [--json FILE]
//
// Prints a line per thread count and, with --json, the figures as one JSON object.

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Job {
    long items = 0;
    bool withString = true;
    volatile unsigned sink = 0;  // keeps the other work from being optimised away
};

// About a microsecond of work that touches no shared memory.
unsigned OtherWork(unsigned seed) {
    unsigned value = seed;
    for (int step = 0; step < 600; ++step) value = value * 1664525u + 1013904223u;
    return value;
}

DWORD WINAPI Walk(void* parameter) {
    Job& job = *static_cast<Job*>(parameter);
    unsigned value = 0;
    for (long item = 0; item < job.items; ++item) {
        BSTR name = job.withString ? SysAllocStringLen(L"Item 0000037", 12) : nullptr;
        value = OtherWork(value + static_cast<unsigned>(item));
        SysFreeString(name);
    }
    job.sink = value;
    return 0;
}

double SecondsFor(int threads, long items, bool withString) {
    std::vector<Job> jobs(static_cast<size_t>(threads));
    std::vector<HANDLE> handles;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (Job& job : jobs) {
        job.items = items;
        job.withString = withString;
        HANDLE thread = CreateThread(nullptr, 0, Walk, &job, 0, nullptr);
        if (!thread) {
            std::fprintf(stderr, "bstr_threads: cannot start a thread (error %lu)\n", GetLastError());
            std::exit(2);
        }
        handles.push_back(thread);
    }
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    for (HANDLE thread : handles) CloseHandle(thread);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The median of five runs.
double MedianSeconds(int threads, long items, bool withString) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) runs.push_back(SecondsFor(threads, items, withString));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    long items = 200000;
    std::wstring jsonPath;
    for (int index = 1; index < argc; ++index) {
        if (std::wcscmp(argv[index], L"--items") == 0 && index + 1 < argc) {
            items = std::wcstol(argv[++index], nullptr, 10);
        } else if (std::wcscmp(argv[index], L"--json") == 0 && index + 1 < argc) {
            jsonPath = argv[++index];
        } else {
            std::fwprintf(stderr, L"usage: bstr_threads [--items N] [--json FILE]\n");
            return 2;
        }
    }
    if (items <= 0) {
        std::fwprintf(stderr, L"bstr_threads: --items takes a positive number\n");
        return 2;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::string json = "{\"items_per_thread\": " + std::to_string(items) +
                       ", \"processors\": " + std::to_string(system.dwNumberOfProcessors) + ", \"threads\": [";
    std::printf("%ld items a thread, %lu processors; seconds, median of 5 runs\n", items, system.dwNumberOfProcessors);
    std::printf("threads  with a BSTR an item  without  ratio\n");
    const int counts[] = {1, 2, 4, 8};
    for (int threads : counts) {
        const double with = MedianSeconds(threads, items, true);
        const double without = MedianSeconds(threads, items, false);
        std::printf("%7d  %19.3f  %7.3f  %5.2f\n", threads, with, without, with / without);
        char entry[160];
        std::snprintf(entry, sizeof entry, "%s{\"threads\": %d, \"with_bstr_s\": %.4f, \"without_s\": %.4f}",
                      threads == 1 ? "" : ", ", threads, with, without);
        json += entry;
    }
    json += "]}\n";
    if (!jsonPath.empty()) {
        FILE* out = _wfopen(jsonPath.c_str(), L"wb");
        if (!out || std::fputs(json.c_str(), out) < 0 || std::fclose(out) != 0) {
            std::fwprintf(stderr, L"bstr_threads: cannot write %ls\n", jsonPath.c_str());
            return 2;
        }
    }
    return 0;
}
